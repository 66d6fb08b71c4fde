// Events, event groups, timers on virtual time, and task priority levels.
//
// Notifications are queued when an event is signalled and dispatched while the
// current TPL is below theirs: the highest TPL first, and within one TPL in the
// order the events were created. A notification runs at its own TPL. Signalling
// from TPL_APPLICATION therefore runs the notification before SignalEvent
// returns; signalling from a notification of the same level runs it after that
// notification returns.
#include "PlatformImpl.h"
#include "emu/Concat.h"
#include "emu/ImageCalls.h"

namespace emu {

namespace {
// createEvent() gives this group to events of type EVT_SIGNAL_EXIT_BOOT_SERVICES. Signalling the
// group then reaches them together with events that named the GUID explicitly.
constexpr EFI_GUID kExitBootServicesGroup = {
    0x27ABF055, 0xB1B8, 0x4C26, {0x80, 0x48, 0x74, 0x8F, 0x37, 0xBA, 0xA2, 0xDF}};
constexpr EFI_GUID kVirtualAddressChangeGroup = {
    0x13FA7698, 0xC831, 0x49C7, {0x87, 0xEA, 0x8F, 0x43, 0xFC, 0xC2, 0x51, 0x96}};

std::string typeName(uint32_t type) {
  struct Bit {
    uint32_t bits;
    const char *name;
  };
  // The composite types come first because they contain bits of the simpler ones. Each match
  // removes its bits, so EVT_SIGNAL_EXIT_BOOT_SERVICES is not also listed as NOTIFY_SIGNAL.
  static constexpr Bit kBits[] = {{EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE, "SIGNAL_VIRTUAL_ADDRESS_CHANGE"},
                                  {EVT_SIGNAL_EXIT_BOOT_SERVICES, "SIGNAL_EXIT_BOOT_SERVICES"},
                                  {EVT_TIMER, "TIMER"},
                                  {EVT_RUNTIME, "RUNTIME"},
                                  {EVT_NOTIFY_WAIT, "NOTIFY_WAIT"},
                                  {EVT_NOTIFY_SIGNAL, "NOTIFY_SIGNAL"}};
  std::string s;
  for (const auto &b : kBits) {
    if ((type & b.bits) == b.bits) {
      s += s.empty() ? "" : "|";
      s += b.name;
      type &= ~b.bits;
    }
  }
  // Bits without a name are left out, so a type made only of such bits also prints as "0".
  return s.empty() ? "0" : s;
}

bool validType(uint32_t type) {
  // Whole combinations are listed, not single bits, so a type that asks for both NOTIFY_WAIT and
  // NOTIFY_SIGNAL is refused.
  static constexpr uint32_t kValid[] = {0,
                                        EVT_TIMER,
                                        EVT_TIMER | EVT_NOTIFY_SIGNAL,
                                        EVT_TIMER | EVT_NOTIFY_WAIT,
                                        EVT_NOTIFY_WAIT,
                                        EVT_NOTIFY_SIGNAL,
                                        EVT_SIGNAL_EXIT_BOOT_SERVICES,
                                        EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE};
  // EVT_RUNTIME may be added to the other types and is removed before the comparison. The virtual
  // address change type contains that bit itself and would no longer match its entry without it.
  uint32_t base = type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE ? type : (type & ~EVT_RUNTIME);
  return std::find(std::begin(kValid), std::end(kValid), base) != std::end(kValid);
}
}  // namespace

std::string tplName(EFI_TPL t) {
  switch (t) {
    case TPL_APPLICATION: return "TPL_APPLICATION";
    case TPL_CALLBACK: return "TPL_CALLBACK";
    case TPL_NOTIFY: return "TPL_NOTIFY";
    case TPL_HIGH_LEVEL: return "TPL_HIGH_LEVEL";
    default: return "TPL " + std::to_string(t);
  }
}

// The handle is compared with known objects and not dereferenced, so a stray pointer from a caller
// yields null. Closed events are still in the list but count as unknown.
EventObj *Platform::Impl::toEvent(EFI_EVENT e) const {
  if (e == nullptr) return nullptr;
  for (const auto &o : events)
    if (o.get() == e) return o->closed ? nullptr : o.get();
  return nullptr;
}

std::string Platform::Impl::eventText(const EventObj *e) const {
  return e ? "e#" + std::to_string(e->id) : std::string("?");
}

EFI_STATUS Platform::Impl::createEvent(uint32_t type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY fn, const void *ctx,
                                       const EFI_GUID *group, EFI_EVENT *out) {
  EFI_STATUS st = EFI_SUCCESS;
  std::optional<EFI_GUID> g;
  if (group != nullptr) g = *group;
  if (out == nullptr || !validType(type)) {
    st = EFI_INVALID_PARAMETER;
  } else if (group != nullptr && (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE)) {
    st = EFI_INVALID_PARAMETER;  // these types name their group themselves
  } else if ((type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0 &&
             (fn == nullptr || notifyTpl <= TPL_APPLICATION || notifyTpl >= TPL_HIGH_LEVEL)) {
    st = EFI_INVALID_PARAMETER;
  } else if (auto f = faults.onCreateEvent(group, [&] {
               return group ? "CreateEventEx group " + guidText(*group) : "CreateEvent " + typeName(type);
             })) {
    st = *f;
  }
  EventObj *e = nullptr;
  if (st == EFI_SUCCESS) {
    if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES) g = kExitBootServicesGroup;
    if (type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) g = kVirtualAddressChangeGroup;
    events.push_back(BootSpares::kept().event());
    e = events.back().get();
    e->id = nextEventId++;
    e->type = type;
    e->tpl = notifyTpl;
    e->notify = fn;
    e->context = const_cast<void *>(ctx);
    e->group = g;
    e->owner = currentCaller();
    *out = e;
  }
  if (!tracing("event.create")) return st;
  std::string text = (e ? eventText(e) + " " : std::string()) + typeName(type);
  if ((type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) != 0) text += " " + tplName(notifyTpl);
  if (g) text += " group " + guidText(*g);
  text += " -> " + statusName(st);
  emit("event.create", std::move(text),
       {{"event", e ? nlohmann::json(e->id) : nlohmann::json()},
        {"type", type},
        {"tpl", notifyTpl},
        {"group", g},
        {"notify", reinterpret_cast<uintptr_t>(fn)},
        {"status", statusName(st)}});
  return st;
}

void Platform::Impl::signalOne(EventObj *e) {
  // Signals do not add up: a second one before the first is consumed is ignored, so the
  // notification runs once for both.
  if (e->closed || e->signalled) return;
  e->signalled = true;
  // This only queues; callers follow with dispatchAbove(). Events without EVT_NOTIFY_SIGNAL just
  // stay signalled until checkEvent() consumes them.
  if ((e->type & EVT_NOTIFY_SIGNAL) != 0) e->queued = true;
}

void Platform::Impl::signalGroupMembers(const EFI_GUID &group) {
  // The members are fixed before any notification runs, so an event created by one of them does
  // not join this round.
  std::vector<EventObj *> members;
  for (auto &e : events)
    if (!e->closed && e->group && *e->group == group) members.push_back(e.get());
  // All members are queued before the first dispatch. Dispatching inside this loop would run them
  // in creation order even when a later one has a higher TPL.
  for (auto *e : members) signalOne(e);
  dispatchAbove(tpl);
}

EFI_STATUS Platform::Impl::signal(EFI_EVENT event) {
  EventObj *e = toEvent(event);
  EFI_STATUS st = e ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  // Traced before anything is dispatched, so the notifications this signal causes appear after it.
  if (tracing("event.signal"))
    emit("event.signal",
         (e ? eventText(e) : ptrText(event)) + (e && e->group ? " group " + guidText(*e->group) : std::string()) +
             " -> " + statusName(st),
         {{"event", e ? nlohmann::json(e->id) : nlohmann::json()},
          {"group", e ? TraceData::Value(e->group) : nullptr},
          {"status", statusName(st)}});
  if (e == nullptr) return st;
  if (e->group) {
    signalGroupMembers(*e->group);  // every event of the group, this one included
  } else {
    signalOne(e);
    dispatchAbove(tpl);
  }
  return st;
}

EFI_STATUS Platform::Impl::closeEvent(EFI_EVENT event) {
  EventObj *e = toEvent(event);
  EFI_STATUS st = e ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
  if (tracing("event.close"))
    emit("event.close", (e ? eventText(e) : ptrText(event)) + " -> " + statusName(st),
         {{"event", e ? nlohmann::json(e->id) : nlohmann::json()}, {"status", statusName(st)}});
  if (e == nullptr) return st;
  // The object stays (stale handles stay detectable); a pending notification is dropped.
  e->closed = true;
  e->queued = false;
  e->signalled = false;
  // Zero means that no timer is armed, which is how advance() and waitForEvent() read it.
  e->timerDue = 0;
  // Registrations tied to the event are marked dead and left in place, like the event itself.
  for (auto &r : registrations)
    if (r->event == e) r->live = false;
  return st;
}

EFI_STATUS Platform::Impl::checkEvent(EFI_EVENT event) {
  EventObj *e = toEvent(event);
  EFI_STATUS st;
  // Events with EVT_NOTIFY_SIGNAL cannot be polled: runNotify() clears their signalled state.
  if (e == nullptr || (e->type & EVT_NOTIFY_SIGNAL) != 0) {
    st = EFI_INVALID_PARAMETER;
  } else {
    // The notification runs at once only if its TPL is above the current one. Otherwise it stays
    // queued, the check reports EFI_NOT_READY, and the `queued` test stops a later check from
    // queueing it again.
    if ((e->type & EVT_NOTIFY_WAIT) != 0 && !e->signalled && !e->queued) {
      e->queued = true;  // the wait notification gets a chance to signal it
      dispatchAbove(tpl);
    }
    st = e->signalled ? EFI_SUCCESS : EFI_NOT_READY;
    // A successful check consumes the signal, so a second check right after it returns
    // EFI_NOT_READY unless the event was signalled again.
    e->signalled = false;
  }
  return st;
}

EFI_STATUS Platform::Impl::setTimer(EFI_EVENT event, EFI_TIMER_DELAY type, uint64_t trigger) {
  EventObj *e = toEvent(event);
  EFI_STATUS st = EFI_SUCCESS;
  if (e == nullptr || (e->type & EVT_TIMER) == 0 || type > TimerRelative) {
    st = EFI_INVALID_PARAMETER;
  } else if (type == TimerCancel) {
    // Only future expiries are cancelled. A signal or queued notification from an earlier one
    // remains.
    e->timerDue = 0;
  } else {
    // A zero delay means the next timer tick: one unit of virtual time.
    uint64_t delay = trigger == 0 ? 1 : trigger;
    // Stored as an absolute time, replacing any earlier setting. At time 1000 a periodic trigger
    // of 50 is due at 1050 and then at 1100.
    e->timerDue = now100ns + delay;
    e->timerPeriod = type == TimerPeriodic ? delay : 0;
  }
  if (tracing("event.timer"))
    emit("event.timer",
         (e ? eventText(e) : ptrText(event)) + " " +
             (type == TimerCancel     ? "cancel"
              : type == TimerPeriodic ? "periodic"
                                      : "relative") +
             " " + std::to_string(trigger) + "x100ns -> " + statusName(st),
         {{"event", e ? nlohmann::json(e->id) : nlohmann::json()},
          {"timerType", static_cast<uint32_t>(type)},
          {"trigger", trigger},
          {"status", statusName(st)}});
  return st;
}

// Moves from one expiry to the next instead of jumping to the end, so a notification sees the
// clock at its own timer's due time. From 0, advancing 120 with a period of 50 fires at 50 and
// 100, stops at 120 and leaves 150 pending.
void Platform::Impl::advance(uint64_t ticks) {
  uint64_t target = now100ns + ticks;
  for (;;) {
    EventObj *next = nullptr;
    // The list is searched again after every expiry because notifications may set, cancel or close
    // timers, and one set to fall due within this advance still fires. On equal due times the
    // event created first goes first.
    for (auto &e : events)
      if (!e->closed && e->timerDue != 0 && e->timerDue <= target && (next == nullptr || e->timerDue < next->timerDue))
        next = e.get();
    if (next == nullptr) break;
    now100ns = next->timerDue;
    // Rearmed before the notification runs, so that a notification which cancels or changes its
    // own timer has the last word.
    next->timerDue = next->timerPeriod != 0 ? now100ns + next->timerPeriod : 0;
    emit("event.timer-fire", eventText(next), {{"event", next->id}, {"time100ns", now100ns}});
    // If the current TPL holds the notification back, later expiries find the event still
    // signalled and merge into that one notification.
    signalOne(next);
    dispatchAbove(tpl);
  }
  now100ns = target;
}

EFI_STATUS Platform::Impl::waitForEvent(UINTN n, EFI_EVENT *list, UINTN *index) {
  if (n == 0 || list == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  // Waiting is allowed only at TPL_APPLICATION.
  if (tpl != TPL_APPLICATION) return EFI_UNSUPPORTED;
  for (;;) {
    for (UINTN i = 0; i < n; ++i) {
      EFI_STATUS s = checkEvent(list[i]);
      // Any result but EFI_NOT_READY ends the wait, so an invalid event stops it too, with its
      // position in *index. Lower positions win when several are ready.
      if (s != EFI_NOT_READY) {
        *index = i;
        return s;
      }
    }
    // Looks at the timers of all open events, not just those listed, since the notification of
    // another event may signal one of them.
    uint64_t due = 0;
    for (auto &e : events)
      if (!e->closed && e->timerDue != 0 && (due == 0 || e->timerDue < due)) due = e->timerDue;
    // With no timer armed, moving the clock would change nothing and the loop would spin forever,
    // so it ends with a violation.
    if (due == 0) {
      violation("event.wait-forever", "WaitForEvent on events that nothing will ever signal");
      return EFI_UNSUPPORTED;
    }
    advance(due - now100ns);
  }
}

void Platform::Impl::runNotify(EventObj *e) {
  e->queued = false;
  if ((e->type & EVT_NOTIFY_SIGNAL) != 0) e->signalled = false;
  tpl = e->tpl;
  CodeScope scope(*this, reinterpret_cast<const void *>(e->notify));
  if (tracing("event.notify"))
    emit("event.notify", eventText(e) + " at " + tplName(e->tpl) + (e->group ? " group " + guidText(*e->group) : ""),
         {{"event", e->id}, {"tpl", e->tpl}, {"group", e->group}});
  callImage(e->notify, static_cast<EFI_EVENT>(e), e->context);
  if (tpl != e->tpl) {
    violation("tpl.unbalanced",
              "notification of " + eventText(e) + " returned at " + tplName(tpl) + " instead of " + tplName(e->tpl));
    tpl = e->tpl;
  }
}

// Runs queued notifications above `level` until none is left, then makes `level` the current TPL.
// Calls nest: a signal inside a notification dispatches only what lies above that notification's
// TPL, and the rest waits for this outer loop.
void Platform::Impl::dispatchAbove(EFI_TPL level) {
  for (;;) {
    // One is chosen per pass and the list searched afresh, because the notification just run may
    // have queued, closed or created events.
    EventObj *next = nullptr;
    for (auto &e : events) {
      if (!e->queued || e->closed || e->tpl <= level) continue;
      if (next == nullptr || e->tpl > next->tpl) next = e.get();  // creation order within a TPL
    }
    if (next == nullptr) break;
    runNotify(next);
  }
  // Done even when nothing ran: restoreTpl() depends on it to lower the level.
  tpl = level;
}

EFI_TPL Platform::Impl::raiseTpl(EFI_TPL t) {
  EFI_TPL old = tpl;
  // Raising to the current level is allowed. A refused raise leaves the level alone and returns
  // it, so a matching restoreTpl() of the result changes nothing.
  if (t < tpl || t > TPL_HIGH_LEVEL) {
    violation("tpl.invalid-raise", "RaiseTPL(" + tplName(t) + ") at " + tplName(tpl));
    return old;
  }
  if (t != tpl && tracing("tpl.raise"))
    emit("tpl.raise", tplName(old) + " -> " + tplName(t), {{"from", old}, {"to", t}});
  tpl = t;
  return old;
}

void Platform::Impl::restoreTpl(EFI_TPL t) {
  if (t > tpl) {
    violation("tpl.invalid-restore", "RestoreTPL(" + tplName(t) + ") at " + tplName(tpl));
    return;
  }
  if (t != tpl && tracing("tpl.restore"))
    emit("tpl.restore", tplName(tpl) + " -> " + tplName(t), {{"from", tpl}, {"to", t}});
  // The level drops only after the waiting notifications have run. Restoring from TPL_NOTIFY to
  // TPL_APPLICATION first runs those queued at TPL_CALLBACK, each at its own level.
  dispatchAbove(t);
}

// ---------------------------------------------------------------------------
// Public API

EFI_TPL Platform::currentTpl() const { return impl_->tpl; }
EFI_TPL Platform::raiseTpl(EFI_TPL tpl) { return impl_->raiseTpl(tpl); }
void Platform::restoreTpl(EFI_TPL tpl) { impl_->restoreTpl(tpl); }

// `tpl` must not be below the current level. Notifications held back while f() ran are dispatched
// by the restore, before this returns.
void Platform::atTpl(EFI_TPL tpl, const std::function<void()> &f) {
  EFI_TPL old = impl_->raiseTpl(tpl);
  f();
  impl_->restoreTpl(old);
}

void Platform::tplAtMost(EFI_TPL highest, std::string_view what) {
  if (impl_->tpl <= highest) return;
  impl_->violation("tpl.restricted",
                   concat(what, " called at ", tplName(impl_->tpl), "; allowed up to ", tplName(highest)));
}

EFI_STATUS Platform::signalEvent(EFI_EVENT event) { return impl_->signal(event); }

void Platform::signalGroup(const EFI_GUID &group) {
  // Counted before signalling, since notifications may close or create members. The count includes
  // events already signalled, which signalOne() will skip.
  size_t n = eventsInGroup(group);
  if (impl_->tracing("event.signal-group"))
    impl_->emit("event.signal-group", guidText(group) + " (" + std::to_string(n) + " events)",
                {{"group", group}, {"events", n}});
  impl_->signalGroupMembers(group);
}

size_t Platform::eventsInGroup(const EFI_GUID &group) const {
  size_t n = 0;
  for (auto &e : impl_->events)
    if (!e->closed && e->group && *e->group == group) ++n;
  return n;
}

// The clock counts units of 100 ns, ten to a microsecond.
void Platform::advanceTime(uint64_t microseconds) { impl_->advance(microseconds * 10); }
// Rounds down: after a single 100 ns tick from zero it still returns 0.
uint64_t Platform::timeMicroseconds() const { return impl_->now100ns / 10; }

}  // namespace emu
