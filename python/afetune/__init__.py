"""Tune a USB far-field voice processor from Python.

The module wraps libafetune, the C library of the afetune tools: it reads
and writes the processor's tuning parameters, reads its echo canceller
filters and non-linear echo model, watches live values, and stores,
compares and restores profiles in the format afetunectl uses.

    import afetune

    print(afetune.devices())                  # ['001:002']
    with afetune.open("001:002") as d:        # or afetune.open() for the only one
        d["SPKVOL"] = 60
        print(d["DOAANGLE"], d.type, d.firmware)
        d.set_many({"AGCONOFF": 1, "AGCGAIN": 12.5})
        for sample in d.watch(["DOAANGLE", "VOICEACTIVITY"], 0.1):
            print(sample.time, sample.values)

Values are ints or floats by the parameter's type. Every check afetunectl
makes is made here, and a fault raises an Error (or one of its subclasses)
whose text is afetunectl's message for it. A Device may be used from one
thread at a time; several devices may be used at once from different
threads.
"""

from __future__ import annotations

import builtins
import ctypes
import os
import time
from dataclasses import dataclass
from typing import Dict, Iterable, Iterator, List, Mapping, Optional, Sequence, Tuple, Union

__all__ = [
    "Device", "Difference", "Error", "NoDevice", "ParameterError", "ValueRefused",
    "TransferError", "DeviceGone", "WriteError", "ProfileError", "Param", "Profile", "Sample",
    "devices", "open", "load_profile", "parse_profile",
]

Number = Union[int, float]

_lib = ctypes.CDLL("libafetune.so.1")

# Error codes of afetune.h.
_ERR_INVALID, _ERR_SELECTOR, _ERR_NOT_FOUND, _ERR_AMBIGUOUS, _ERR_PERMISSION = -1, -2, -3, -4, -5
_ERR_OPEN, _ERR_PROTOCOL, _ERR_NO_PARAM, _ERR_ACCESS, _ERR_VALUE = -6, -7, -8, -9, -10
_ERR_DUPLICATE, _ERR_TRANSFER, _ERR_GONE, _ERR_SPACE, _ERR_PROFILE = -11, -12, -13, -14, -15
_ERR_NO_SECTION, _ERR_NO_MEMORY = -16, -17
_TYPE_FLOAT, _TYPE_INT = 0, 1
_WRITTEN, _NOT_WRITTEN, _MAYBE_WRITTEN = 0, 1, 2
_ACCESS_NAMES = ("read-only", "write-only", "read-write")
_FILTER_LENGTH, _NLMODEL_LENGTH, _MIC_COUNT = 2049, 256, 4
_MAX_VALUES = 64


class _Location(ctypes.Structure):
    _fields_ = [("bus", ctypes.c_int), ("devnum", ctypes.c_int)]


class _Firmware(ctypes.Structure):
    _fields_ = [("major", ctypes.c_int), ("minor", ctypes.c_int), ("patch", ctypes.c_int)]


class _Cell(ctypes.Union):
    _fields_ = [("i", ctypes.c_int32), ("f", ctypes.c_float)]


class _Value(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("v", _Cell)]


class _Param(ctypes.Structure):
    _fields_ = [("size", ctypes.c_size_t), ("name", ctypes.c_char_p), ("type", ctypes.c_int),
                ("access", ctypes.c_int), ("min", _Value), ("max", _Value),
                ("help", ctypes.c_char_p)]


class _Assignment(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("value", _Value)]


class _Difference(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("profile", _Value), ("device", _Value),
                ("line", ctypes.c_int)]


class _WriteResult(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("state", ctypes.c_int), ("line", ctypes.c_int)]


def _declare(name, restype, *argtypes):
    f = getattr(_lib, name)
    f.restype = restype
    f.argtypes = argtypes
    return f


_p = ctypes.c_void_p
_strerror = _declare("afetune_strerror", ctypes.c_char_p, ctypes.c_int)
_list = _declare("afetune_list", ctypes.c_int, ctypes.POINTER(_Location), ctypes.c_size_t)
_open = _declare("afetune_open", ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(_p))
_close = _declare("afetune_close", None, _p)
_last_error = _declare("afetune_last_error", ctypes.c_char_p, _p)
_location = _declare("afetune_device_location", _Location, _p)
_device_type = _declare("afetune_device_type", ctypes.c_char_p, _p)
_firmware = _declare("afetune_firmware", _Firmware, _p)
_param_count = _declare("afetune_param_count", ctypes.c_int, _p)
_param_info = _declare("afetune_param_info", ctypes.c_int, _p, ctypes.c_int,
                       ctypes.POINTER(_Param))
_param_index = _declare("afetune_param_index", ctypes.c_int, _p, ctypes.c_char_p)
_get = _declare("afetune_get", ctypes.c_int, _p, ctypes.c_char_p, ctypes.POINTER(_Value))
_get_many = _declare("afetune_get_many", ctypes.c_int, _p, ctypes.POINTER(ctypes.c_char_p),
                     ctypes.c_size_t, ctypes.POINTER(_Value))
_set_many = _declare("afetune_set_many", ctypes.c_int, _p, ctypes.POINTER(_Assignment),
                     ctypes.c_size_t, ctypes.POINTER(ctypes.c_int))
_read_filter = _declare("afetune_read_filter", ctypes.c_int, _p, ctypes.c_int,
                        ctypes.POINTER(ctypes.c_int32), ctypes.c_size_t)
_read_nlmodel = _declare("afetune_read_nlmodel", ctypes.c_int, _p,
                         ctypes.POINTER(ctypes.c_int32), ctypes.c_size_t)
_profile_load = _declare("afetune_profile_load", ctypes.c_int, ctypes.c_char_p, ctypes.c_size_t,
                         ctypes.POINTER(_p), ctypes.c_char_p, ctypes.c_size_t)
_profile_free = _declare("afetune_profile_free", None, _p)
_profile_store = _declare("afetune_profile_store", ctypes.c_int, _p, ctypes.c_char_p,
                          ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t))
_profile_diff = _declare("afetune_profile_diff", ctypes.c_int, _p, _p,
                         ctypes.POINTER(_Difference), ctypes.c_size_t)
_profile_restore = _declare("afetune_profile_restore", ctypes.c_int, _p, _p,
                            ctypes.POINTER(_WriteResult), ctypes.c_size_t)


class Error(Exception):
    """A call of the library failed. `code` is its error code (negative,
    afetune.h's afetune_error); the text is afetunectl's message for it."""

    def __init__(self, message: str, code: int):
        super().__init__(message)
        self.code = code


class NoDevice(Error):
    """No device could be opened: none attached, none or several matching
    the selector, no permission, or it did not identify itself."""


class ParameterError(Error, KeyError):
    """No such parameter on this device, or one that cannot be read or
    written that way (write-only, read-only), or named twice."""

    def __str__(self) -> str:  # KeyError would quote the message
        return str(self.args[0])


class ValueRefused(Error, ValueError):
    """A value that is not a number of the parameter's type, or out of range."""


class TransferError(Error):
    """A transfer to or from the device failed."""


class DeviceGone(TransferError):
    """The device has been unplugged; only closing it is left to do."""


class WriteError(TransferError):
    """A write failed part way: which values were written, which were not,
    and which may have been (the transfer broke off)."""

    def __init__(self, message: str, code: int, written: List[str], not_written: List[str],
                 maybe_written: List[str]):
        super().__init__(message, code)
        self.written = written
        self.not_written = not_written
        self.maybe_written = maybe_written


class ProfileError(Error):
    """A profile text with errors, or without a section for the device."""


_CLASSES = {
    _ERR_SELECTOR: NoDevice, _ERR_NOT_FOUND: NoDevice, _ERR_AMBIGUOUS: NoDevice,
    _ERR_PERMISSION: NoDevice, _ERR_OPEN: NoDevice, _ERR_PROTOCOL: NoDevice,
    _ERR_NO_PARAM: ParameterError, _ERR_ACCESS: ParameterError, _ERR_DUPLICATE: ParameterError,
    _ERR_VALUE: ValueRefused, _ERR_TRANSFER: TransferError, _ERR_GONE: DeviceGone,
    _ERR_PROFILE: ProfileError, _ERR_NO_SECTION: ProfileError,
}


def _text(b: Optional[bytes]) -> str:
    return b.decode() if b else ""


def _error(code: int, message: str = "") -> Error:
    if code == _ERR_NO_MEMORY:
        raise MemoryError(_text(_strerror(code)))
    return _CLASSES.get(code, Error)(message or _text(_strerror(code)), code)


def _value(v: _Value) -> Number:
    return v.v.i if v.type == _TYPE_INT else v.v.f


def _cell(value: Number) -> _Value:
    v = _Value()
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"a value is an int or a float, not {type(value).__name__}")
    if isinstance(value, int):
        if not -2**31 <= value < 2**31:
            v.type, v.v.f = _TYPE_FLOAT, float(value)  # refused by range as a number
        else:
            v.type, v.v.i = _TYPE_INT, value
    else:
        v.type, v.v.f = _TYPE_FLOAT, value
    return v


def devices() -> List[str]:
    """The attached devices as "BUS:DEVNUM" texts, in bus order."""
    n = _list(None, 0)
    if n < 0:
        raise _error(n)
    found = (_Location * max(n, 1))()
    n = min(_list(found, n), n)
    return [f"{found[i].bus:03d}:{found[i].devnum:03d}" for i in range(n)]


@dataclass(frozen=True)
class Param:
    """A parameter of the device's catalogue."""
    name: str
    type: type  #: int or float
    access: str  #: "read-only", "write-only" or "read-write"
    min: Number
    max: Number
    help: str

    @property
    def readable(self) -> bool:
        return self.access != "write-only"

    @property
    def writable(self) -> bool:
        return self.access != "read-only"


@dataclass(frozen=True)
class Sample:
    """One reading of watch(): seconds since the first sample, and each
    value (None where its read failed)."""
    time: float
    values: Dict[str, Optional[Number]]


@dataclass(frozen=True)
class Difference:
    """A value whose device value differs from its profile's."""
    name: str
    profile: Number
    device: Number
    line: int


class Profile:
    """A checked tuning profile, in afetunectl's text format. Make one with
    parse_profile(text), load_profile(path) or Device.store()."""

    def __init__(self, handle: int, text: str):
        self._handle = ctypes.c_void_p(handle)
        self.text = text

    def __del__(self):
        # At interpreter exit the module's globals may be gone already.
        if getattr(self, "_handle", None) and self._handle.value and _profile_free:
            _profile_free(self._handle)
            self._handle = ctypes.c_void_p()

    def __repr__(self) -> str:
        return f"<afetune.Profile of {len(self.text)} bytes>"


def parse_profile(text: str, name: str = "<profile>") -> Profile:
    """Checks a profile's text; a ProfileError tells every fault as
    "NAME:LINE: what", as afetunectl does."""
    data = text.encode()
    handle = ctypes.c_void_p()
    errors = ctypes.create_string_buffer(16384)
    r = _profile_load(data, len(data), ctypes.byref(handle), errors, len(errors))
    if r == _ERR_PROFILE:
        lines = [f"{name}:{line}" if line[:1].isdigit() else f"{name}: {line}"
                 for line in _text(errors.value).splitlines()]
        raise ProfileError("\n".join(lines), r)
    if r < 0:
        raise _error(r)
    return Profile(handle.value, text)


def load_profile(path: Union[str, os.PathLike]) -> Profile:
    """Reads and checks the profile file at `path`."""
    with builtins.open(path, encoding="utf-8") as f:
        return parse_profile(f.read(), os.fspath(path))


class Device:
    """An open device; use it as a context manager, or close() it."""

    def __init__(self, selector: Optional[str] = None):
        handle = ctypes.c_void_p()
        r = _open(selector.encode() if selector else None, ctypes.byref(handle))
        if r < 0:
            raise _error(r, _open_message(r, selector))
        self._handle = handle
        loc = _location(handle)
        #: "BUS:DEVNUM", as lsusb shows it
        self.location = f"{loc.bus:03d}:{loc.devnum:03d}"
        #: "SmartHome" or "SmartTV"
        self.type = _text(_device_type(handle))
        fw = _firmware(handle)
        #: firmware version (major, minor, patch)
        self.firmware: Tuple[int, int, int] = (fw.major, fw.minor, fw.patch)
        self._params: Optional[List[Param]] = None

    def __enter__(self) -> "Device":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        self.close()

    def __repr__(self) -> str:
        return f"<afetune.Device {self.location} {self.type}>"

    def close(self) -> None:
        """Closes the device; further calls raise Error."""
        handle = getattr(self, "_handle", None)
        if handle is not None and handle.value and _close:
            _close(handle)
        self._handle = ctypes.c_void_p()

    def _check(self, r: int) -> int:
        if r < 0:
            raise _error(r, _text(_last_error(self._live())))
        return r

    def _live(self) -> ctypes.c_void_p:
        if not self._handle.value:
            raise Error("the device is closed", _ERR_INVALID)
        return self._handle

    @property
    def params(self) -> List[Param]:
        """The device's catalogue, in order."""
        if self._params is None:
            out = []
            for i in range(self._check(_param_count(self._live()))):
                p = _Param(size=ctypes.sizeof(_Param))
                self._check(_param_info(self._handle, i, ctypes.byref(p)))
                out.append(Param(_text(p.name), int if p.type == _TYPE_INT else float,
                                 _ACCESS_NAMES[p.access], _value(p.min), _value(p.max),
                                 _text(p.help)))
            self._params = out
        return self._params

    def __getitem__(self, name: str) -> Number:
        """d["NAME"]: the parameter's current value (one transfer)."""
        v = _Value()
        self._check(_get(self._live(), name.encode(), ctypes.byref(v)))
        return _value(v)

    def __setitem__(self, name: str, value: Number) -> None:
        """d["NAME"] = value: checks, then writes it (one transfer)."""
        self.set_many({name: value})

    def get_many(self, names: Iterable[str]) -> Dict[str, Number]:
        """Reads several parameters in order, one transfer each; all names
        are checked before anything is read."""
        names = list(names)
        keys = (ctypes.c_char_p * max(len(names), 1))(*[n.encode() for n in names])
        values = (_Value * max(len(names), 1))()
        self._check(_get_many(self._live(), keys, len(names), values))
        return {n: _value(values[i]) for i, n in enumerate(names)}

    def set_many(self, values: Mapping[str, Number]) -> None:
        """Writes several values in order, one transfer each. Every value is
        checked first (known, writable, in range, each once): on any fault
        nothing is written. A failed write raises WriteError, which tells
        which values were written, which were not and which may have been."""
        items = list(values.items())
        cells = (_Assignment * max(len(items), 1))()
        for i, (name, value) in enumerate(items):
            cells[i].name = name.encode()
            cells[i].value = _cell(value)
        states = (ctypes.c_int * max(len(items), 1))()
        r = _set_many(self._live(), cells, len(items), states)
        if r in (_ERR_TRANSFER, _ERR_GONE):
            by = {s: [n for i, (n, _) in enumerate(items) if states[i] == s]
                  for s in (_WRITTEN, _NOT_WRITTEN, _MAYBE_WRITTEN)}
            message = _text(_last_error(self._handle))
            if r == _ERR_GONE:
                raise DeviceGone(message, r)
            raise WriteError(message, r, by[_WRITTEN], by[_NOT_WRITTEN], by[_MAYBE_WRITTEN])
        self._check(r)

    def _coefficients(self, read, length: int, *args) -> Sequence[int]:
        out = (ctypes.c_int32 * length)()
        self._check(read(self._live(), *args, out, length))
        try:
            import numpy
        except ImportError:
            return list(out)
        return numpy.frombuffer(out, dtype=numpy.int32).copy()

    def filter(self, mic: int) -> Sequence[int]:
        """The echo canceller filter of microphone `mic` (0 to 3): 2049
        coefficients, a numpy int32 array when numpy is installed, otherwise
        a list of ints."""
        return self._coefficients(_read_filter, _FILTER_LENGTH, mic)

    def nlmodel(self) -> Sequence[int]:
        """The non-linear echo model's 256 coefficients, as filter() gives them."""
        return self._coefficients(_read_nlmodel, _NLMODEL_LENGTH)

    def watch(self, names: Sequence[str] = ("DOAANGLE", "VOICEACTIVITY", "AGCGAIN"),
              interval: float = 0.1, count: Optional[int] = None) -> Iterator[Sample]:
        """Reads `names` every `interval` seconds, as afetunectl monitor
        does, and yields a Sample each time: `count` of them, or without end.
        A value whose read failed is None; when the device goes away the
        iterator raises DeviceGone."""
        names = list(names)
        keys = (ctypes.c_char_p * max(len(names), 1))(*[n.encode() for n in names])
        values = (_Value * max(len(names), 1))()
        # Checked once: names that cannot be read fail before the first sample.
        self.get_many(names)
        start = time.monotonic()
        n = 0
        while count is None or n < count:
            # A steady pace: each sample is due a whole number of intervals
            # after the first, however long the reads took.
            wait = start + n * interval - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            at = time.monotonic() - start if n > 0 else 0.0
            r = _get_many(self._live(), keys, len(names), values)
            if r == 0:
                sample = {name: _value(values[i]) for i, name in enumerate(names)}
            elif r == _ERR_GONE:
                raise _error(r, _text(_last_error(self._handle)))
            else:
                sample = {name: self._get_or_none(name) for name in names}
            yield Sample(round(at, 6), sample)
            n += 1

    def _get_or_none(self, name: str) -> Optional[Number]:
        try:
            return self[name]
        except DeviceGone:
            raise
        except TransferError:
            return None

    def store(self) -> Profile:
        """The device's tuning as a profile: every value afetunectl store
        keeps (read-only ones as comments)."""
        text = ctypes.create_string_buffer(16384)
        length = ctypes.c_size_t()
        self._check(_profile_store(self._live(), text, len(text), ctypes.byref(length)))
        return parse_profile(text.value.decode())

    def diff(self, profile: Profile) -> List[Difference]:
        """The values of the profile's section for this device that differ
        on the device, in profile order; [] when they are the same."""
        out = (_Difference * _MAX_VALUES)()
        n = self._check(_profile_diff(self._live(), profile._handle, out, _MAX_VALUES))
        return [Difference(_text(d.name), _value(d.profile), _value(d.device), d.line)
                for d in out[:n]]

    def restore(self, profile: Profile) -> List[str]:
        """Writes the profile's section for this device's type, in profile
        order, and returns the names written. A failed write raises
        WriteError, as set_many does."""
        out = (_WriteResult * _MAX_VALUES)()
        r = _profile_restore(self._live(), profile._handle, out, _MAX_VALUES)
        if r in (_ERR_TRANSFER, _ERR_GONE):
            # Every value of the section has its result; the rest of the
            # room is left empty.
            results = [w for w in out if w.name]
            by = {s: [_text(w.name) for w in results if w.state == s]
                  for s in (_WRITTEN, _NOT_WRITTEN, _MAYBE_WRITTEN)}
            message = _text(_last_error(self._handle))
            if r == _ERR_GONE:
                raise DeviceGone(message, r)
            raise WriteError(message, r, by[_WRITTEN], by[_NOT_WRITTEN], by[_MAYBE_WRITTEN])
        n = self._check(r)
        return [_text(w.name) for w in out[:n]]


def _open_message(code: int, selector: Optional[str]) -> str:
    at = f"{selector}: " if selector else ""
    if code == _ERR_NOT_FOUND:
        return f"no device matches {selector}" if selector else "no device found"
    if code == _ERR_AMBIGUOUS:
        found = devices()
        return (f"{len(found)} devices {'match' if selector else 'are attached'}; choose one "
                f"with BUS:DEVNUM: {', '.join(found)}")
    if code == _ERR_SELECTOR:
        return f"'{selector}' is not a device selector ([[BUS]:][DEVNUM])"
    return at + _text(_strerror(code))


def open(selector: Optional[str] = None) -> Device:  # pylint: disable=redefined-builtin
    """Opens the device at `selector` ("001:002", "2", "1:" as lsusb -s takes
    them), or the only one attached. Raises NoDevice when none, or several,
    match."""
    return Device(selector)
