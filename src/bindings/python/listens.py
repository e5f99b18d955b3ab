"""The Python side of a subscription's listens, kept on its loop's thread so that a listen
bounded however tightly (asyncio.wait_for) takes an update already here at once, without a
trip to the native side.
- Listens: one per subscription. Its updates come from one native fetch at a time, numbered
  in the order the subscription gives them, and go to the live pending listens oldest first,
  one at a time: the next only once the listen that took the one before has been settled.
- A pending listen is live while something waits for it (a task awaiting it, asyncio.wait,
  wait_for, or a shield or gather still able to hand it on), or when it is the one just made.
  Pending listens are held weakly: one dropped, or left behind (a shield whose outer was
  cancelled, a gather that failed, an asyncio.wait that timed out), takes nothing; awaited
  later, it takes the next update.
- Listen: the future of one listen, by asyncio's own rule. Its outcome is had once it is handed
  over: the await on it returns it, or its result() is read (or exception() giving an error),
  by whoever reads it: the program, or asyncio's gather or shield on the program's behalf. Had,
  it is never given back. One whose await was cancelled before it handed the outcome over goes
  back, in its place among those held, at once, to the next listen: its awaiting task cancelled
  after the outcome came and before it woke (asyncio's timeouts do), the shield around it
  cancelled, the gather around it failed or cancelled before reading it, the tasks awaiting the
  shield or gather that read it, all of them, cancelled before they woke with it, when nothing
  else (a done callback of the program's) waits on it there. Until another listen takes it,
  the listen itself may still be read (a kept listen awaited again): then it is taken back. A
  listen dropped unread gives its outcome back as it goes.
- Settled once its outcome has been read or given back, or, one further loop step on, left
  with whoever holds it (asyncio.gather reads its children once all are done).
A cancelled listen does not end the fetch on its way: the update it takes waits here for the
next listen. A native fetch whose update cannot reach this side (its loop closed) puts it
back.

Details of asyncio are read: shield's and gather's callbacks are known by their names, their
future taken from the callback's closure; a gather that meets a listen already done without
adding its callback (Python 3.12 on) is known by its frame asking done(); a task's wake-up by
the Task it is bound to, and a task cancelled after a relay read for it by its _must_cancel.
The relay's future is asyncio's own: a read of it after its tasks were cancelled is not seen
(the program keeping it and reading it then has the outcome the next listen has too), and a
relay around it (a shield or gather of a shield or gather) is not followed: the outcome is had
as the inner relay reads it. The
wrappings are checked once, on listens wrapped as a program would (a shield's also as its future
is cancelled, leaving the listen behind): one that differs is said in
a WARNING, and then no callback is taken for a relay: every done callback counts as something
waiting, so a listen a shield or gather left behind takes an update in its turn (the program's
while it keeps the listen, handed to the next listen once it drops it, the garbage collected
first so that one only a reference cycle holds is dropped), and none waited on
through whatever wrapping is ever passed over. `Listens.reached` counts each use, so that a test sees
them reached on every interpreter.

This file is built into the module (embed_python.py makes it a C++ string) and run once, in a
namespace of its own, the first time a subscription is listened to.
"""
import asyncio
import collections
import gc
import logging
import sys
import threading
import types
import weakref

_RELAYS = {"shield.<locals>._inner_done_callback": "shield", "gather.<locals>._done_callback": "gather"}
# shield's callback on its own future, which reads nothing there.
_SHIELD_OUTER_DONE = "shield.<locals>._outer_done_callback"
reached = {"shield": 0, "gather": 0}
# Whether shield's and gather's callbacks are as korvane knows them (see _check_asyncio); when
# not, none is taken for a relay, and any done callback on a listen counts as something waiting.
_following = True
# gather itself, where it asks a future already done whether it is, instead of adding its
# callback to it (Python 3.12 on): a listen done when gathered is known to be gathered there.
_GATHER_CODE = getattr(asyncio.tasks.gather, "__code__", None)
_warned = set()

def _differs(detail):
    # Said once a process: the listens then deliver in order without following that detail.
    if detail in _warned:
        return
    _warned.add(detail)
    logging.getLogger("korvane.trader").warning(
        "This Python's asyncio differs from what korvane's listens follow (%s): a listen a shield or gather "
        "has left behind still takes an update in its turn, which is the program's while it keeps that "
        "listen and goes to the next listen once it drops it",
        detail)

class _Relay:
    # A future of asyncio.shield or asyncio.gather that takes a listen's outcome on: while it can,
    # something waits for the listen.
    def __init__(self, kind, fn, cell):
        self.kind = kind
        self.fn = fn
        self.cell = cell
        self.decided = False

    @staticmethod
    def of(fn):
        if not _following or type(fn) is not types.FunctionType:
            return None  # a bound method, a partial: none of asyncio's relays
        kind = _RELAYS.get(fn.__qualname__)
        if kind is None or getattr(fn, "__module__", None) != "asyncio.tasks":
            return None
        try:
            cell = fn.__closure__[fn.__code__.co_freevars.index("outer")]
        except (AttributeError, TypeError, ValueError, IndexError):
            return None
        reached[kind] += 1
        return _Relay(kind, fn, cell)

    def outer(self):
        try:
            return self.cell.cell_contents
        except ValueError:
            return None

    def gone(self):
        # It can hand nothing on any more.
        outer = self.outer()
        return outer is not None and outer.done()

def _returns_exceptions(relay):
    # Whether the gather of `relay` was made with return_exceptions (it then reads an error as it
    # ends, as it reads a result; else it hands an error on at once).
    try:
        fn = relay.fn
        return bool(fn.__closure__[fn.__code__.co_freevars.index("return_exceptions")].cell_contents)
    except (AttributeError, TypeError, ValueError, IndexError):
        return False

class _Watch:
    """A done callback of korvane's own on a relay's future: it reads nothing there, so it is told
    apart from the program's own callbacks, which do."""

    __slots__ = ("call",)

    def __init__(self, call):
        self.call = call

    def __call__(self, _outer):
        self.call()


class _Item:
    __slots__ = ("seq", "value", "error", "back")

    def __init__(self, seq, value, error):
        self.seq = seq
        self.value = value
        self.error = error
        self.back = False  # given back, and still the listen's that had it until another takes it

_TASKS = tuple({asyncio.Task, getattr(asyncio.tasks, "_PyTask", asyncio.Task)})


class _Wakeup:
    """A task's wake-up on a listen, marked while it runs: it reads the listen for the await
    suspended on it before the task resumes (or is thrown CancelledError instead), and that read
    hands nothing over. Told apart by the wake-up itself: any other reader, a done callback of the
    program's among them, has the outcome."""

    __slots__ = ("wakeup",)

    def __init__(self, wakeup):
        self.wakeup = wakeup

    def __call__(self, listen):
        listen._waking = True
        try:
            return self.wakeup(listen)
        finally:
            listen._waking = False


class Listen(asyncio.Future):
    _listens = None
    _key = None
    _item = None
    _waits = 0  # done callbacks added while pending, other than relays: what waits for it
    _relays = ()
    _suspended = 0  # its own awaits suspended on it
    _waking = False  # a task's wake-up is reading it for the await suspended on it
    _read = False  # its outcome has reached a caller
    _void_reads = False  # given back by the cancel of a gather that still reads it, for nobody
    _given_back = False

    def add_done_callback(self, fn, *, context=None):
        if isinstance(getattr(fn, "__self__", None), _TASKS):
            fn = _Wakeup(fn)  # a task awaiting it: its own method
        if context is None:
            super().add_done_callback(fn)
        else:
            super().add_done_callback(fn, context=context)
        relay = _Relay.of(fn)
        if not super().done():
            if relay is None:
                self._waits += 1
            else:
                self._add_relay(relay)
            listens = self._listens
            if listens is not None and (listens._held or listens._fetching is None):
                # Live from now on: an update waiting may be its (one on its way is handed out
                # as it arrives).
                self.get_loop().call_soon(listens._pump)
        elif relay is not None and relay.kind == "gather":
            self._add_relay(relay)  # gathered when done already: the gather reads it next step

    def done(self):
        done = super().done()
        if done and _GATHER_CODE is not None and not self._read:
            caller = sys._getframe(1)
            if caller.f_code is _GATHER_CODE:
                # Gathered when done already (Python 3.12 on): the gather reads it at once, or
                # when its last child ends.
                relay = _Relay.of(caller.f_locals.get("_done_callback"))
                if relay is not None:
                    self._add_relay(relay)
        return done

    def _add_relay(self, relay):
        if any(known.fn is relay.fn for known in self._relays):
            return
        self._relays = self._relays + (relay,)
        if relay.kind == "shield":
            relay.outer().add_done_callback(_Watch(lambda: self._relay_done(relay)))
        elif self._item is not None:
            # Its outcome is set already: watch the gather as _deliver does (it exists by the
            # next step).
            self.get_loop().call_soon(self._watch_gather, relay)

    def _watch_gather(self, relay):
        # A gather that fails on another's error, or is cancelled, while it holds this listen's
        # outcome, gives the outcome back as it ends.
        outer = relay.outer()
        if relay.decided or outer is None or self._listens is None:
            return
        if outer.done():
            self._given_up(relay)
            return
        outer.add_done_callback(_Watch(lambda: self._given_up(relay)))
        # The gather's own task may wake before that callback runs, and listen again.
        self._listens._watched.append(weakref.ref(self))

    def remove_done_callback(self, fn):
        removed = super().remove_done_callback(fn)
        for callback, _ in list(self._callbacks or ()):
            if type(callback) is _Wakeup and callback.wakeup == fn:
                removed += super().remove_done_callback(callback)
        if removed and not self.done():
            kept = tuple(relay for relay in self._relays if relay.fn is not fn) if self._relays else ()
            if len(kept) < len(self._relays):
                self._relays = kept
            else:
                self._waits -= removed
        return removed

    def _live(self):
        return self._waits > 0 or any(not relay.gone() for relay in self._relays)

    def cancel(self, msg=None):
        if not self.done():
            if self._listens is not None:
                self._listens._forget(self)
        else:
            gathers = [relay for relay in self._relays if relay.kind == "gather" and not relay.decided]
            if not gathers:
                # A done listen cancelled by what held it (its task): nobody reads it.
                self._give_back()
            elif self._suspended == 0 and not self._read and any(not relay.gone() for relay in gathers):
                # A gather cancelled while it holds this outcome unread: the cancel is taken, so that
                # the gather ends cancelled rather than hand it to a caller that has gone. What it
                # still reads as it ends (its results, for nobody) goes back; an error a gather
                # without return_exceptions hands on at once, as any child's failure, is read there.
                if super().exception() is None or any(_returns_exceptions(relay) for relay in gathers):
                    self._give_back()
                    self._void_reads = True
                return True
            # A gather cancelled once its children are done ends all the same, on their outcomes
            # (Python 3.11's wait_for cancels the gather itself as its bound expires): its
            # verdict tells whether it handed this one on.
            for relay in gathers:
                if relay.gone():
                    self._relay_done(relay)
        return super().cancel(msg)

    def __await__(self):
        # As asyncio.Future's, but it knows whether the outcome reached the awaiting coroutine.
        if not self.done():
            self._asyncio_future_blocking = True
            self._suspended += 1
            try:
                yield self
            except BaseException as thrown:
                self._suspended -= 1
                self._waking = False  # resumed: the wake-up's read is over
                if self.done() and not self.cancelled():
                    if thrown is super().exception():
                        self._take()
                    else:
                        self._give_back()  # cancelled as it woke: the outcome never reached it
                raise
            self._suspended -= 1
            self._waking = False
        if not self.done():
            raise RuntimeError("await wasn't used with future")
        self._take()
        return super().result()

    __iter__ = __await__

    def result(self):
        # A task's wake-up for an await of its own reads it for that await, which tells; any other
        # reader (the program or a callback of its own, a gather or shield handing it on) has it.
        if not self._waking:
            self._take(self._relay_reading(sys._getframe(1)))
        return super().result()

    def exception(self):
        if self._given_back and not (self._item is not None and self._item.back):
            raise asyncio.CancelledError()
        error = super().exception()
        if error is not None and not self._waking and not self._marked_retrieved_by_a_gone_relay(error):
            self._take(self._relay_reading(sys._getframe(1)))
        return error

    def _relay_reading(self, caller):
        # A shield or gather reading this outcome to hand it on to its future, which only tasks
        # await: (future, tasks), or None for any other reader. Anything else waiting on the future
        # (a done callback of the program's, asyncio.wait, another relay) has the outcome as it is set.
        if not self._relays:
            return None
        code = caller.f_code
        reading = [relay for relay in self._relays if relay.fn.__code__ is code]
        if not reading:
            return None
        if len(reading) == 1:
            outer = reading[0].outer()  # its own future: the frame's locals need not be made
        else:
            outer = caller.f_locals.get("outer")
            if not any(relay.outer() is outer for relay in reading):
                return None
        if outer is None or outer.done():
            return None
        tasks = []
        for fn, _ in getattr(outer, "_callbacks", None) or ():
            owner = getattr(fn, "__self__", None)
            if isinstance(owner, _TASKS) and getattr(owner, "_fut_waiter", None) is outer:
                tasks.append(owner)
            elif type(fn) is not _Watch and not (getattr(fn, "__qualname__", None) == _SHIELD_OUTER_DONE
                                                 and getattr(fn, "__module__", None) == "asyncio.tasks"):
                return None
        return (outer, tasks) if tasks else None

    def _marked_retrieved_by_a_gone_relay(self, error):
        # A gather already ended on another's outcome, or cancelled, and a shield whose future was
        # cancelled, read a child's error only to mark it retrieved: they hand nothing on, and their
        # verdict gives the outcome back. The relay reading is told by its frame's future: another
        # relay of this listen's, still live, hands the error on as it reads it.
        if not self._relays:
            return False
        caller = sys._getframe(2)
        reading = [relay for relay in self._relays if relay.fn.__code__ is caller.f_code]
        if not reading:
            return False
        outer = caller.f_locals.get("outer")
        relay = next((relay for relay in reading if relay.outer() is outer), None)
        if relay is None or not relay.gone():
            return False
        if relay.kind == "shield":
            return outer.cancelled()  # the shield's verdict on its cancelled future gives it back
        if outer.cancelled() or outer.exception() is not error:
            self._given_up(relay)
            return True
        return False

    def _take(self, via=None):
        # A caller is handed the outcome: read, or taken back if it was given back meanwhile.
        # `via`: read by a relay for the tasks awaiting its future (_relay_reading), whose verdict
        # comes just before they wake.
        if not self.done() or self.cancelled() or self._read or self._void_reads:
            return
        if self._given_back:
            if not self._item.back:
                raise asyncio.CancelledError()  # another listen has taken it
            self._listens._reclaim(self._item)
            self._given_back = False
        self._read = True
        if via is not None:
            # Queued now, before the relay sets its future (which queues the tasks' wake-ups).
            self.get_loop().call_soon(self._reached_or_given_up, *via)
        elif self._listens is not None:
            self._listens._was_read(self)

    def _reached_or_given_up(self, outer, tasks):
        # Just before the tasks awaiting the relay's future wake: one cancelled since the relay read
        # this outcome (asyncio.timeout's bound fires there on Python 3.12) is thrown CancelledError
        # at its await instead of the outcome. Only when every one of them was does the outcome reach
        # nobody and go back.
        if not self._read or self._listens is None:
            return
        if not outer.cancelled() and all(getattr(task, "_must_cancel", False) for task in tasks):
            self._read = False
            self._give_back()
        else:
            self._listens._was_read(self)

    def _deliver(self, item):
        self._item = item
        for relay in self._relays:
            outer = relay.outer()
            if relay.kind == "gather" and outer is not None and not outer.done():
                self._watch_gather(relay)
        if item.error is None:
            self.set_result(item.value)
        else:
            self.set_exception(item.error)

    def _relay_done(self, relay, check=True):
        # A shield's runs before the task awaiting its future wakes, and so does a gather's
        # verdict on what it read; a gather failed or cancelled otherwise is also seen by the
        # next delivery, whichever comes first.
        if relay.decided:
            return
        relay.decided = True
        if not self.done() or self.cancelled() or self._read or self._given_back or self._item is None:
            return
        outer = relay.outer()
        if outer.cancelled():
            self._give_back()
        elif relay.kind == "gather" and outer.exception() is not None and outer.exception() is not super().exception():
            self._give_back()  # the gather failed on another's error
        elif relay.kind == "gather":
            self._take()  # it failed on this one's error: what awaits it has that
        if check and self._listens is not None:
            self._listens._check(self)

    def _given_up(self, relay, check=True):
        # A gather failed on another's error or cancelled: what it read of this one is nobody's.
        # One that ended on this one's outcome was decided by its verdict.
        outer = relay.outer()
        if outer is not None and outer.done() and (
                outer.cancelled() or outer.exception() not in (None, super().exception())):
            self._relay_done(relay, check)

    def _give_back(self):
        listens = self._listens
        if listens is None or not self.done() or self.cancelled() or self._read or self._given_back:
            return
        if self._item is None:
            return
        self._given_back = True
        # An error goes on to the next listen, which has it: not one never retrieved here.
        self._log_traceback = False
        listens._take_back(self, self.get_loop())

    def __del__(self):
        if self.done():
            self._give_back()
        super().__del__()

def _cancel_as_the_loop_would(future):
    # Cancels a future and runs its done callbacks at once, as the loop's next step would: the
    # check runs where no loop step can be waited for.
    callbacks = list(getattr(future, "_callbacks", None) or ())
    for fn, _ in callbacks:
        future.remove_done_callback(fn)
    future.cancel()
    for fn, context in callbacks:
        context.run(fn, future)


def _wrapping_differences(loop, code):
    # Makes listens on `loop` and wraps them as a program would, to see that shield and gather
    # add only the callbacks korvane follows, and how gather meets a listen done (`code`: gather's
    # own, which may ask done()). The differences, and the code to know gather by.
    global _GATHER_CODE
    differs = []

    def probe(done=False):
        listen = Listen(loop=loop)
        if done:
            listen.set_result(None)
        return listen

    def follows(listen, kind, outer):
        return (listen._waits == 0 and len(listen._relays) == 1 and listen._relays[0].kind == kind
                and listen._relays[0].outer() is outer)

    shielded = probe()
    outer = asyncio.shield(shielded)
    if not follows(shielded, "shield", outer):
        differs.append("asyncio.shield adds done callbacks korvane does not know")
    else:
        # Left behind, the listen is waited on by nothing korvane does not know: what the shield
        # adds as its future is cancelled would count as something waiting.
        _cancel_as_the_loop_would(outer)
        if shielded._waits != 0:
            differs.append("asyncio.shield adds done callbacks korvane does not know as its future is cancelled")
    gathered = probe()
    if not follows(gathered, "gather", asyncio.gather(gathered, loop.create_future())):
        differs.append("asyncio.gather adds done callbacks korvane does not know")
    # A listen done when gathered: its callback added (to run next step), or only asked done().
    _GATHER_CODE = None
    done = probe(done=True)
    if not follows(done, "gather", asyncio.gather(done, loop.create_future())):
        _GATHER_CODE = code
        done = probe(done=True)
        if code is None or not follows(done, "gather", asyncio.gather(done, loop.create_future())):
            _GATHER_CODE = None
            differs.append("asyncio.gather takes a future done already in a way korvane does not know")
    return differs, _GATHER_CODE


def _in_a_task(probe):
    # Runs probe(loop) inside a task of a loop of its own, on a thread of its own: the caller
    # may be running a loop of its own, where no other loop can run. What it returned or raised.
    outcome = []

    def run():
        loop = asyncio.new_event_loop()
        try:
            async def in_task():
                return probe(loop)
            outcome.append(loop.run_until_complete(in_task()))
        except BaseException as error:
            outcome.append(error)
        finally:
            loop.close()

    thread = threading.Thread(target=run, name="korvane asyncio check", daemon=True)
    thread.start()
    thread.join()
    if isinstance(outcome[0], BaseException):
        raise outcome[0]
    return outcome[0]


def _check_asyncio():
    # The wrappings are probed twice, with no task current (a callback's shield or gather) and
    # inside a task (a program's, as a rule), as asyncio may add callbacks only where a task is
    # current; each difference either shows is said.
    global _following, _GATHER_CODE
    differs = []
    code = _GATHER_CODE
    try:
        loop = asyncio.new_event_loop()
        try:
            outside, outside_code = _wrapping_differences(loop, code)
        finally:
            loop.close()
        inside, inside_code = _in_a_task(lambda loop: _wrapping_differences(loop, code))
        for detail in outside + inside:
            if detail not in differs:
                differs.append(detail)
        _GATHER_CODE = outside_code if outside_code is inside_code else None
        unknown_done = "asyncio.gather takes a future done already in a way korvane does not know"
        if outside_code is not inside_code and unknown_done not in differs:
            differs.append(unknown_done)
    except Exception as error:
        differs.append(f"wrapping a listen in shield or gather failed: {error!r}")
    for key in reached:
        reached[key] = 0
    if differs:
        _following = False
        _differs("; ".join(differs))

class Listens:
    reached = reached

    def __init__(self):
        self._fetch = None  # starts the native fetch of the next update, a future: set by its maker
        self._fetching = None
        self._held = collections.deque()  # _Items, oldest first
        self._next_seq = 0
        self._read_upto = -1  # the latest update read
        self._waiting = {}  # pending Listens by key, weakly, oldest first
        self._gone = []  # keys of pending Listens gone since (from weakref callbacks: any thread)
        self._next_key = 0
        self._unsettled = None  # the listen given the latest update, until it is settled
        self._watched = []  # listens given an update in a gather not yet done, weakly

    def listen(self, loop):
        slot = Listen(loop=loop)
        slot._listens = self
        slot._key = key = self._next_key
        self._next_key += 1
        gone = self._gone
        self._waiting[key] = weakref.ref(slot, lambda _: gone.append(key))
        self._pump(slot)
        return slot

    def _hold(self, value, error):
        self._held.append(_Item(self._next_seq, value, error))
        self._next_seq += 1

    def arrived(self, make, answer):
        # From the native fetch, which gives the update up once this has run.
        answer(True)
        try:
            self._hold(make(), None)
        except BaseException as error:
            self._hold(None, error)
        self._pump()

    def _forget(self, slot):
        self._waiting.pop(slot._key, None)

    def _take_back(self, slot, loop):
        # From a listen whose outcome nobody read; perhaps from its finaliser, on any thread.
        if loop.is_closed():
            return  # nobody is left to listen
        item = slot._item
        item.back = True
        if item.seq < self._read_upto:
            logging.getLogger("korvane.trader").warning(
                "An update given back by a listen nobody read goes to the next listen after later ones: %r",
                item.value if item.error is None else item.error)
        at = 0
        while at < len(self._held) and self._held[at].seq < item.seq:
            at += 1
        self._held.insert(at, item)
        if self._unsettled is slot:
            self._unsettled = None
        try:
            _bridge._call_soon_threadsafe(loop, self._pump)
        except RuntimeError:
            pass  # its loop is closed: nobody is left to listen

    def _reclaim(self, item):
        item.back = False
        self._held.remove(item)

    def _was_read(self, slot):
        self._read_upto = max(self._read_upto, slot._item.seq)
        self._check(slot)

    def _check(self, slot):
        if self._unsettled is slot and (slot._read or slot._given_back):
            self._unsettled = None
            self._pump()

    def _fetched(self, native):
        if self._fetching is native:
            self._fetching = None
        if not native.cancelled() and native.exception() is not None:
            self._hold(None, native.exception())
        self._pump()

    def _settle(self, slot):
        if self._unsettled is not slot or slot._read:
            return  # settled, or read by a relay whose verdict settles it
        for relay in slot._relays:
            outer = relay.outer()
            if relay.kind == "shield" and not relay.decided and outer is not None and outer.done():
                return  # its shield's verdict comes first
        # Read later by whoever holds it, or left behind: one more step tells. Held weakly there,
        # so that one the program has dropped (a gather's, whose cycle with it its callback ended)
        # gives its outcome back as it is settled, before the next listen is handed one.
        slot.get_loop().call_soon(self._settle_unread, weakref.ref(slot))

    def _settle_unread(self, ref):
        if self._unsettled is not None and self._unsettled is ref():
            self._unsettled = None
            if not _following and ref() is not None and not ref()._read:
                # Where asyncio differs, a listen left behind takes its update in its turn: one the
                # program has dropped, but that a cycle of its garbage still holds (a frame kept
                # by the traceback of an error it caught), gives it back only as that is
                # collected, so that is done before the next listen is handed one.
                gc.collect()
            self._pump()

    def _next_live(self, fresh):
        # Without the relays followed (an asyncio that differs), every done callback counts as
        # something waiting, a shield's or gather's left behind among them.
        for ref in self._waiting.values():
            slot = ref()
            if slot is not None and (slot is fresh or slot._live()):
                return slot
        return None

    def _given_up_by_gathers(self):
        # What a gather that has failed or been cancelled since holds goes back before anything
        # later is delivered.
        if not self._watched:
            return
        watched, self._watched = self._watched, []
        for ref in watched:
            slot = ref()
            if slot is None or slot._read or slot._given_back:
                continue
            for relay in slot._relays:
                if relay.kind == "gather" and not relay.decided:
                    slot._given_up(relay, check=False)
            if any(relay.kind == "gather" and not relay.decided for relay in slot._relays):
                self._watched.append(ref)

    def _pump(self, fresh=None):
        self._given_up_by_gathers()
        while True:
            while self._gone:
                self._waiting.pop(self._gone.pop(), None)
            while self._unsettled is None and self._held:
                slot = self._next_live(fresh)
                if slot is None:
                    break
                del self._waiting[slot._key]
                item = self._held.popleft()
                item.back = False
                self._unsettled = slot
                slot._deliver(item)
                slot.get_loop().call_soon(self._settle, slot)
            if not self._waiting or self._held or self._fetching is not None:
                return
            try:
                self._fetching = self._fetch()
            except BaseException as error:
                self._hold(None, error)
                continue
            self._fetching.add_done_callback(self._fetched)
            return

_check_asyncio()
