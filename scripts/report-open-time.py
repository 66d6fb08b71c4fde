#!/usr/bin/env python3
# Opens report pages in one headless Chromium over its DevTools pipe and
# prints, per opening, milliseconds from the start of navigation until the
# page's script finished drawing, and until the browser produced the first
# frame after that (what a reader waits for: parsing, script, layout, paint).
# Used by report-open-time.sh; standard library only.
#   report-open-time.py CHROMIUM RUNS PAGE.html...
import json, os, shutil, subprocess, sys, tempfile, time

FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage', '--window-size=1400,900',
         '--remote-debugging-pipe']

# Resolves after the second animation frame following the page's drawing.
FRAME = ('new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r({'
         'frame: Math.round(performance.now()), render: +document.documentElement.dataset.renderMs, '
         'ok: document.documentElement.dataset.render === "ok", records: document.documentElement.dataset.records}))))')


class Browser:
    def __init__(self, chromium):
        # Chromium reads commands on fd 3 and writes answers on fd 4, each ended by a NUL.
        cmd_r, self.cmd_w = os.pipe()
        self.ans_r, ans_w = os.pipe()
        self.profile = tempfile.mkdtemp()

        def to_3_and_4():
            r, w = os.dup(cmd_r), os.dup(ans_w)  # dup2 onto itself would keep close-on-exec
            os.dup2(r, 3)
            os.dup2(w, 4)

        self.proc = subprocess.Popen([chromium, *FLAGS, '--user-data-dir=' + self.profile, 'about:blank'],
                                     preexec_fn=to_3_and_4, close_fds=False, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.close(cmd_r)
        os.close(ans_w)
        self.buf, self.next_id = b'', 0

    def send(self, method, params=None, session=None):
        self.next_id += 1
        msg = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session:
            msg['sessionId'] = session
        os.write(self.cmd_w, json.dumps(msg).encode() + b'\0')
        return self.next_id

    def receive(self):
        while b'\0' not in self.buf:
            chunk = os.read(self.ans_r, 1 << 16)
            if not chunk:
                sys.exit('report-open-time: chromium closed its DevTools pipe')
            self.buf += chunk
        msg, self.buf = self.buf.split(b'\0', 1)
        return json.loads(msg)

    def call(self, method, params=None, session=None):
        wanted = self.send(method, params, session)
        while True:
            msg = self.receive()
            if msg.get('id') == wanted:
                if 'error' in msg:
                    sys.exit('report-open-time: %s: %s' % (method, msg['error']))
                return msg['result']

    def open(self, page):
        target = self.call('Target.createTarget', {'url': 'about:blank'})['targetId']
        session = self.call('Target.attachToTarget', {'targetId': target, 'flatten': True})['sessionId']
        self.call('Page.enable', session=session)
        self.call('Runtime.enable', session=session)
        errors = 0
        start = time.monotonic()
        self.send('Page.navigate', {'url': 'file://' + os.path.abspath(page)}, session)
        while True:
            msg = self.receive()
            errors += msg.get('method') == 'Runtime.exceptionThrown'
            if msg.get('method') == 'Page.loadEventFired':
                break
        result = self.call('Runtime.evaluate', {'expression': FRAME, 'awaitPromise': True, 'returnByValue': True},
                           session)['result']['value']
        wall = round((time.monotonic() - start) * 1000)
        self.call('Target.closeTarget', {'targetId': target})
        return result, wall, errors

    def close(self):
        try:
            self.call('Browser.close')
            self.proc.wait(timeout=30)
        except BaseException:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def main():
    chromium, runs, pages = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    browser = Browser(chromium)
    try:
        for page in pages:
            name = os.path.basename(page)[:-len('.html')]
            size = os.path.getsize(page) // 1024
            for _ in range(runs):
                r, wall, errors = browser.open(page)
                drawn = r['render'] if r['ok'] else 'failed'
                print('%-24s %7s records %6d KiB   drawn %5s ms   first frame %5d ms   (wall %5d ms, %d script errors)'
                      % (name, r['records'], size, drawn, r['frame'], wall, errors), flush=True)
    finally:
        browser.close()


main()
