#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<target>/seed-*)
from the cases the tests and example scenarios use, in each target's input
encoding (see the comment at the top of each target). Findings are added
beside them by hand as crash-<what> files and are kept."""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
u8 = lambda v: struct.pack('<B', v)
u16 = lambda v: struct.pack('<H', v)
u32 = lambda v: struct.pack('<I', v)
u64 = lambda v: struct.pack('<Q', v)


def write(target, name, data):
    d = os.path.join(HERE, 'corpus', target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, 'seed-' + name), 'wb') as f:
        f.write(data)


# "Setup": size, then (offset, value) patches.
write('setup_variable', 'notebook', u16(2779))
write('setup_variable', 'asf-off', u16(2779) + u16(2679) + u8(0))
write('setup_variable', 'watchdogs-off', u16(2779) + u16(441) + u8(0) + u16(517) + u8(0))
write('setup_variable', 'short', u16(2680))
write('setup_variable', 'too-short', u16(518))
write('setup_variable', 'absent', u16(0))

# HOBs: kind (0 ready, 1 pending alert, 2 error id, 3 other), length, payload.
ERROR = 0x80000002
write('hob_list', 'ready', u8(0) + u8(0))
write('hob_list', 'pending-alert', u8(1) + u8(8) + u32(0x0005100A) + u32(ERROR))
write('hob_list', 'error-id', u8(2) + u8(4) + u32(0x29))
write('hob_list', 'all-kinds', u8(1) + u8(8) + u32(0x00051009) + u32(1) + u8(2) + u8(4) + u32(0x2A) + u8(0) + u8(0)
      + u8(3) + u8(5) + b'\x01\x02\x03\x04\x05')
write('hob_list', 'short-payloads', u8(1) + u8(5) + u32(0x0005100A) + u8(0) + u8(2) + u8(3) + b'\x29\x00\x00')
# Raw records (kind bit 2: type, HobLength, bytes), 16-bit counts (bit 3), no end HOB (bit 7).
write('hob_list', 'length-not-multiple-of-8', u8(4 | 2) + u16(4) + u16(29) + u8(5) + u32(0x29) + u8(0))
write('hob_list', 'length-past-record', u8(4 | 2) + u16(4) + u16(0x400) + u8(4) + u32(0x2A) + u8(0) + u8(0))
write('hob_list', 'other-type', u8(4) + u16(3) + u16(16) + u8(12) + bytes(12) + u8(2) + u8(4) + u32(0x29))
write('hob_list', 'no-end-hob', u8(0x80 | 2) + u8(4) + u32(0x29))
write('hob_list', 'long-payload', u8(8 | 1) + u16(600) + (u32(0x0005100A) + u32(ERROR)) * 75)


def boot_options(special=0, param=0, opt0=0, opt1=0, version=0x10):
    return bytes([0x16, version, 0x00, 0x00, 0x11, 0xBE, special, param & 0xFF, param >> 8, opt0, opt1, 0, 0])


# SMBus: refused-transaction mask, reply length, reply.
write('smbus_replies', 'no-boot-options', u32(0) + u8(2) + bytes([0x17, 0x10]))
write('smbus_replies', 'force-progress', u32(0) + u8(13) + boot_options(opt1=0x10))
write('smbus_replies', 'lock-power-button', u32(0) + u8(13) + boot_options(opt0=0x02))
write('smbus_replies', 'hard-disk-boot', u32(0) + u8(13) + boot_options(special=0x02, param=1))
write('smbus_replies', 'odd-version', u32(0) + u8(13) + boot_options(version=0x11))
write('smbus_replies', 'short-reply', u32(0) + u8(3) + bytes([0x16, 0x10, 0x00]))
write('smbus_replies', 'first-refused', u32(1) + u8(13) + boot_options())
write('smbus_replies', 'ready-refused', u32(0x6) + u8(2) + bytes([0x17, 0x10]))
# Then the host (bit 0 lax, bits 1-2 refusal status) and (index, what) faults.
write('smbus_replies', 'lax-long-reply', u32(0) + u8(32) + boot_options(special=0x02, param=1) + bytes(19) + u8(1))
write('smbus_replies', 'refusals-time-out', u32(1) + u8(2) + bytes([0x17, 0x10]) + u8(2 << 1))
write('smbus_replies', 'late-refusals', u32(0) + u8(2) + bytes([0x17, 0x10]) + u8(0) + u16(33) + u8(0) + u16(40) + u8(0))
write('smbus_replies', 'host-faults', u32(0) + u8(13) + boot_options() + u8(0) + u16(2) + u8(1) + u16(4) + u8(2)
      + u16(6) + u8(3))

# Persisted error list: attribute choice, bytes.
write('persisted_errors', 'one', u8(1) + u32(0x29))
write('persisted_errors', 'three', u8(1) + u32(0x29) + u32(0x2A) + u32(0x15))
write('persisted_errors', 'odd-length', u8(1) + bytes([0x29, 0x00, 0x00]))
write('persisted_errors', 'boot-service-only', u8(0) + u32(0x29))
write('persisted_errors', 'past-the-limit', u8(1) + b''.join(u32(0x29 + i) for i in range(300)))
# Bit 1: "ASFDevAddress" (attributes, length, bytes) before the list.
write('persisted_errors', 'other-address', u8(3) + u8(7) + u8(1) + u8(0x42) + u32(0x29))
write('persisted_errors', 'long-address', u8(2) + u8(3) + u8(5) + bytes([0x64, 1, 2, 3, 4]))

# Status codes: op (TPL in bits 7:6; 0x0F host notify, 0x0E ReadyToBoot), type, value.
def report(tpl, type_, value):
    return u8(tpl << 6) + u32(type_) + u32(value)


NOTIFY = u8(0x0F) + u32(0) + u32(0)
READY = u8(0x0E) + u32(0) + u32(0)
write('pending_alerts', 'before-and-after-ready',
      report(0, ERROR, 0x0005100A) + report(0, 1, 0x00050001) + NOTIFY + report(0, 1, 0x01070004) + READY)
write('pending_alerts', 'at-high-level', report(3, ERROR, 0x0005100A) + NOTIFY + report(3, ERROR, 0x01070003) + READY)
write('pending_alerts', 'at-notify-tpl', report(2, ERROR, 0x0005100A) + NOTIFY + report(1, ERROR, 0x01070003))
write('pending_alerts', 'many-queued', b''.join(report(0, ERROR, 0x00051000 + i) for i in range(12)) + NOTIFY)


# BBS table: special command, parameter, HddCount, HddInfo's length and bytes, then BBS_TABLE entries (69 bytes, packed).
def bbs(priority, devtype, bus=0, dev=0, fn=0, flags=0):
    e = u16(priority) + u32(bus) + u32(dev) + u32(fn) + u8(1) + u8(0) + u16(0) * 2 + u16(devtype) + u16(flags)
    e += u16(0) * 4 + u32(0) * 5 + u8(0) + u32(0) * 4
    assert len(e) == 69
    return e


TABLE = bbs(0, 2) + bbs(1, 3, 0, 0x1F, 1) + bbs(2, 6, 3) + bbs(0xFFFF, 1)
NO_HDD = u16(0) + u8(0)
write('bbs_table', 'hard-disk', u8(0x02) + u16(0) + NO_HDD + TABLE)
write('bbs_table', 'second-hard-disk', u8(0x02) + u16(1) + NO_HDD + TABLE + bbs(3, 2, 0, 0x1F, 2))
write('bbs_table', 'cd-dvd', u8(0x05) + u16(0) + NO_HDD + TABLE)
write('bbs_table', 'pxe', u8(0x01) + u16(0) + NO_HDD + TABLE)
write('bbs_table', 'empty-table', u8(0x02) + u16(0) + NO_HDD)
write('bbs_table', 'hdd-info-disagrees', u8(0x02) + u16(0) + u16(4) + u8(12) + bytes(range(12)) + TABLE)

# Firmware volume: per file (16-bit legacy, resident, auxiliary) bit 0 replace (u16 length, bytes), bit 1 remove.
write('fv_images', 'as-shipped', u8(0) * 3)
write('fv_images', 'resident-missing', u8(0) + u8(2) + u8(0))
write('fv_images', 'short-legacy16', u8(1) + u16(4) + b'\x00\x01\x02\x03' + u8(0) + u8(0))
write('fv_images', 'empty-auxiliary', u8(0) + u8(0) + u8(1) + u16(0))
# Bit 2: a stated size; then the TCG service and the far call (see the target).
write('fv_images', 'legacy16-past-the-region', u8(1 | 4) + u32(0x20010) + u16(0) + u8(0) + u8(0))
write('fv_images', 'no-tcpa-table', u8(0) * 3 + u8(2))
write('fv_images', 'status-check-fails', u8(0) * 3 + u8(0x10))
write('fv_images', 'log-area', u8(0) * 3 + u8(1 | 4 | 8) + u64(0x7F000000) + u32(0x10000) + u32(7) + u64(0x7F000100))
# Bit 7: StatusCheck reports no TPM, an old version, every feature flag and another log location.
write('fv_images', 'status-check-report', u8(0) * 3 + u8(0x80) + u8(12) + bytes([1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1])
      + u32(0xFFFFFFFF) + u64(0x7F0B0000))
write('fv_images', 'far-call-carry', u8(0) * 3 + u8(0x20 | 0x40) + u8(1) + u16(0) + u16(0xFFFF))

# Bit 3 of the first byte: the volume's framing after the TCG byte. The built volume: header 0x48 bytes,
# the 16-bit image's file at 0x48 (24-byte header, 4-byte raw section header, 0x60 bytes), the resident
# image's at 0xC8, the auxiliary image's at 0x168.
def framing(flags, patches=(), rest=b''):
    out = u8(8) + u8(0) + u8(0) + u8(0) + u8(flags)
    if flags & 1:
        return out + rest
    out += u8(len(patches))
    for offset, value in patches:
        out += u16(offset) + u8(value)
    return out


write('fv_images', 'framing-signature', framing(0, [(40, ord('X'))]))
write('fv_images', 'framing-header-checksum', framing(0, [(50, 0)]))
write('fv_images', 'framing-block-map', framing(2, [(0x38, 0), (0x39, 0)]))
write('fv_images', 'framing-file-size-below-header', framing(2, [(0x48 + 20, 0x10)]))
write('fv_images', 'framing-file-size-past-volume', framing(2, [(0x48 + 22, 0x01)]))
write('fv_images', 'framing-first-deleted', framing(0, [(0x48 + 23, 0xE8)]))
write('fv_images', 'framing-resident-under-construction', framing(0, [(0xC8 + 23, 0xFE)]))
write('fv_images', 'framing-large-file', framing(2, [(0x48 + 19, 0x01)]))
write('fv_images', 'framing-alignment', framing(2, [(0x48 + 19, 0x10)]))
write('fv_images', 'framing-section-extended', framing(2, [(0x48 + 24, 0xFF), (0x48 + 25, 0xFF), (0x48 + 26, 0xFF)]))
write('fv_images', 'framing-section-type', framing(2, [(0x48 + 27, 0x10)]))
# A changed data byte in a file without the checksum attribute is read as it is.
write('fv_images', 'framing-data-without-checksum', framing(0, [(0x48 + 30, 0)]))


# A whole volume as the input gives it: the three files with the images' header words, built here.
def volume(files):
    body = b''
    at = 0x48
    for guid, data in files:
        section = struct.pack('<I', len(data) + 4)[:3] + u8(0x19) + data
        size = 24 + len(section)
        # The header checksum is summed with the file checksum and the state taken as 0.
        header = bytearray(guid + u8(0) + u8(0) + u8(0x02) + u8(0) + struct.pack('<I', size)[:3] + u8(0))
        header[16] = (-sum(header)) & 0xFF
        header[17] = 0xAA
        header[23] = 0xFF ^ 0x07
        pad = (-at) % 8
        body += b'\xff' * pad + bytes(header) + section
        at += pad + size
    length = (at + 0xFFF) // 0x1000 * 0x1000
    h = bytearray(16) + uuid_bytes('8C8CE578-8A3D-4F1C-9935-896185C32DD3') + u64(length) + b'_FVH'
    h += u32(0x0004FEFF) + u16(0x48) + u16(0) + u16(0) + u8(0) + u8(2) + u32(length // 0x1000) + u32(0x1000) + u64(0)
    checksum = (-sum(struct.unpack('<36H', bytes(h)))) & 0xFFFF
    h[50:52] = u16(checksum)
    image = bytes(h) + body
    return image + b'\xff' * (length - len(image))


def uuid_bytes(text):
    import uuid
    return uuid.UUID(text).bytes_le


legacy16 = bytearray(0x60)
legacy16[8:10] = u16(0x30)
legacy16[16:18] = u16(0x40)
resident = bytearray(0x80)
resident[4:8] = u32(0x50)
tcg_files = [(uuid_bytes('142204E2-C7B1-4AF9-A729-923758D96D03'), bytes(legacy16)),
             (uuid_bytes('0AA31BC6-3379-41E8-825A-53F82CC0F254'), bytes(resident)),
             (uuid_bytes('7D113AA9-6280-48C6-BACE-DFE7668E8307'), bytes(0x30))]
write('fv_images', 'volume-as-given', framing(1, rest=volume(tcg_files)))
write('fv_images', 'volume-empty', framing(1, rest=volume([])))
write('fv_images', 'volume-truncated', framing(1, rest=volume(tcg_files)[:0x60]))

# Legacy region: pokes of (16-byte slot, length, bytes).
def compat16(length=83, checksum_ok=True):
    t = bytearray(max(length, 16))
    t[0:4] = b'$EFI'
    t[5] = length & 0xFF
    if checksum_ok:
        t[4] = (-sum(t[:length])) & 0xFF
    return bytes(t)


write('compatibility16', 'as-placed', b'')
write('compatibility16', 'second-table', u16(0x1000) + u8(83) + compat16())
write('compatibility16', 'bad-checksum', u16(0x1E00) + u8(83) + compat16(checksum_ok=False))
write('compatibility16', 'short-table', u16(0x0100) + u8(16) + compat16(16))
write('compatibility16', 'at-the-end', u16(0x1FFF) + u8(16) + compat16(83)[:16])

# Card-reader data: flags, then what they select (see the target).
tag = b'4KQ2V1*'
write('system_tag', 'as-shipped', u8(0x03 | 0x20) + u8(1) + b'\x01' + u8(len(tag)) + tag + u16(0) + u8(0) + u8(1)
      + u32(1) + u64(8) + u8(1))
write('system_tag', 'other-tag', u8(0x03) + u8(1) + b'\x01' + u8(7) + b'XXXXXXX' + u16(0) + u8(0) + u8(1))
write('system_tag', 'no-store', u8(0x04) + u16(0) + u8(0) + u8(1))
write('system_tag', 'long-tag', u8(0x03) + u8(1) + b'\x01' + u8(64) + b'4KQ2V1*' * 9 + b'X' + u16(0) + u8(0) + u8(1))
write('system_tag', 'subsystem-ids', u8(0x13) + u8(1) + b'\x01' + u8(7) + tag + u16(0) + u8(0) + u16(0x1025)
      + u16(0x0133) + u8(1))
# Bit 6: the board's build with its 1394 function; bit 7: the PCI configuration follows.
write('system_tag', 'board-1394', u8(0x40 | 0x23) + u8(1) + b'\x05' + u8(len(tag)) + tag + u16(0) + u8(0) + u8(1)
      + u32(1) + u64(7) + u8(2))
write('system_tag', 'board-64-bit-bar', u8(0xC0 | 0x03) + u8(1) + b'\x05' + u8(len(tag)) + tag + u16(0) + u8(0) + u8(2)
      + u8(0x10 | 3) + u64(0x1_2000_0000) + u16(0) + u16(0) + u16(0))
write('system_tag', 'board-no-bar', u8(0xC0 | 0x03) + u8(1) + b'\x05' + u8(len(tag)) + tag + u16(0) + u8(0) + u8(2)
      + u8(0x20 | 3) + u64(0) + u16(0) + u16(0) + u16(0))

# Network controller: grant, extra bits, latency (0-3 busy reads, 0xFF never), flags (bit 0 clear-enables,
# bit 2 the extra bits shown), then (address, dword) NVRAM writes.
write('nic_nvram', 'prompt', u8(1) + u32(0) + u8(0) + u8(0))
write('nic_nvram', 'slow', u8(5) + u32(0) + u8(3) + u8(0))
write('nic_nvram', 'never-granted', u8(0) + u32(0) + u8(0) + u8(0))
write('nic_nvram', 'never-completes', u8(1) + u32(0) + u8(0xFF) + u8(0))
write('nic_nvram', 'grant-with-extra-bits', u8(1) + u32(0x00010000) + u8(0) + u8(4))
# Bit 1 of the clear-enables byte: BAR0 follows.
write('nic_nvram', 'window-moved', u8(1) + u32(0) + u8(0) + u8(2) + u32(0xFE000000))
write('nic_nvram', 'io-bar', u8(1) + u32(0) + u8(0) + u8(2) + u32(0x0000E001))
write('nic_nvram', 'no-bar', u8(1) + u32(0) + u8(0) + u8(2) + u32(0))
write('nic_nvram', 'asf-bits-set', u8(1) + u32(0) + u8(0) + u8(1) + u16(0x0C) + u32(0xFFFFFFFF) + u16(0x10)
      + u32(0x12345678))

# Device paths: the volume's (length, nodes), then the image's file path (nodes; none: the platform's).
FV_NODE = bytes([4, 7, 20, 0]) + bytes(16)
path = lambda b: u16(len(b)) + b
write('device_paths', 'end-only', path(b''))
write('device_paths', 'fv-node', path(FV_NODE))
write('device_paths', 'two-nodes', path(bytes([1, 1, 6, 0, 0, 0x1F]) + FV_NODE))
write('device_paths', 'short-node', path(bytes([4, 7, 2, 0])))
FILE_NODE = bytes([4, 6, 20, 0]) + bytes(range(16))
write('device_paths', 'other-file', path(FV_NODE) + FILE_NODE)
write('device_paths', 'file-two-nodes', path(FV_NODE) + bytes([4, 4, 8, 0]) + 'ab'.encode('utf-16-le') + FILE_NODE)
write('device_paths', 'file-end-only', path(FV_NODE) + bytes([0x7F, 0xFF, 4, 0]))

# Scenario files: the examples and the built-in scenarios.
for d in (os.path.join(ROOT, 'scenarios'), os.path.join(ROOT, 'tools', 'fwsim', 'builtin')):
    for n in sorted(os.listdir(d)):
        with open(os.path.join(d, n), 'rb') as f:
            write('scenario_file', n.replace('.json', ''), f.read())

# Non-volatile store files.
write('nv_store', 'two-variables', b'{"format": "fwsim-nvstore", "version": 1, "variables": ['
      b'{"name": "AsfForcePushErrorPET", "guid": "77A7B178-94E3-4F44-858F-7902D9A904CC", "attributes": 7, "data": "29000000"},'
      b'{"name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "attributes": 3, "data": "0001"}],'
      b' "blobs": {"nic.nvram": "a5a5"}}\n')
write('nv_store', 'empty-store', b'{"format": "fwsim-nvstore", "version": 1}')
write('nv_store', 'truncated', b'{"format": "fwsim-nvstore", "version": 1, "variables": [{"name": "A')
write('nv_store', 'empty-file', b'')
