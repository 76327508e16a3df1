"""Scripts drive the orvik-ras emulated platform and its RAS driver from Python.

    import orvik_ras
    s = orvik_ras.Session(platform="four-socket-3dpc")       # the shipped firmware image
    s = orvik_ras.Session(linked=True)                       # or the driver linked in
    where = s.translate(0x1234D640)     # the same dict `orvik-ras translate --json` prints
    cols = s.translate_many(addresses)  # columns (numpy arrays when numpy is present)

Each workflow returns a dict with exactly the keys of the tool's --json record for the same
call: translate, reverse, inject, smi, s3, reboot (the next boot), mailbox, wait, boot,
engines and call (any slot of the published table: s.call("RequestDeviceTag", node=9, mode=2),
arguments named as `orvik-ras call --list` names them, None for a null pointer, records="outside"
for records outside SMRAM). register, device_tag, rank_counter and pass_state read platform state as numbers.

Failures raise: SessionError when a workflow cannot run (no table published, an address that
does not translate where one must), InjectTargetError (a SessionError) for an inject where the
platform has no memory, PlatformError (a ValueError) for a platform file or image that does not
load, ValueError/TypeError for arguments out of range. A service that runs and fails is a
status in the record, not an exception.

Threads: long calls release the GIL, so other Python threads run meanwhile. One Session is one
emulated machine, which runs one SMI at a time: a Session may be used only from the thread that
created it, and a call from any other thread raises ThreadError. Open one Session per thread.
"""
import os

from ._core import (Error, InjectTargetError, PlatformError, SessionError, ThreadError,
                    _Session, status_name)

__all__ = ["Session", "Error", "SessionError", "InjectTargetError", "PlatformError",
           "ThreadError", "status_name", "data_directory", "TRANSLATION_KEYS"]

# translate_many's columns: the keys of translate's record, in its order.
TRANSLATION_KEYS = ("address", "status", "socket", "mc", "channel", "dimm", "rank", "row",
                    "column", "bank", "bankGroup", "chipId")
_BYTE_KEYS = ("socket", "mc", "channel", "dimm", "rank", "bank", "bankGroup", "chipId")


def data_directory():
    """The folder of the shipped image and platforms: share/orvik-ras of the prefix this
    package is installed in, or of the build tree it was built in; None when neither."""
    here = os.path.dirname(os.path.abspath(__file__))
    candidates = [os.environ.get("ORVIK_RAS_DATA", ""),
                  # PREFIX/lib/python3*/dist-packages/orvik_ras
                  os.path.join(here, "..", "..", "..", "..", "share", "orvik-ras"),
                  # BUILD/python/orvik_ras
                  os.path.join(here, "..", "..", "share", "orvik-ras")]
    for c in candidates:
        if c and os.path.isdir(c):
            return os.path.normpath(c)
    return None


def _platform_path(platform):
    if platform is None:
        return ""
    platform = os.fspath(platform)
    if os.path.isfile(platform):
        return platform
    data = data_directory()
    shipped = os.path.join(data, "platforms", platform + ".json") if data else ""
    if shipped and os.path.isfile(shipped):
        return shipped
    raise PlatformError(f"no platform file {platform!r} (neither a file nor a shipped platform name)")


def _default_image():
    """The shipped firmware image: in the data directory when installed, at the top of the
    build tree when run from one; "" (the linked driver) when there is none."""
    data = data_directory()
    here = os.path.dirname(os.path.abspath(__file__))
    for image in (os.path.join(data, "orvik-ras.efi") if data else "",
                  os.path.join(here, "..", "..", "orvik-ras.efi")):
        if image and os.path.isfile(image):
            return os.path.normpath(image)
    return ""


class Session(_Session):
    """One booted platform, kept across calls (see the module's text)."""

    def __init__(self, platform=None, nvram=None, image=None, linked=False):
        if image is not None and linked:
            raise ValueError("give image= or linked=True, not both")
        if image is not None:
            image = os.fspath(image)
            if not os.path.isfile(image):
                raise PlatformError(f"no firmware image {image!r}")
        else:
            image = "" if linked else _default_image()
        super().__init__(_platform_path(platform), os.fspath(nvram) if nvram else "", image,
                         linked or image == "")

    def translate_many(self, addresses):
        """Slot 35 for every address, in one call: a dict of columns keyed as translate's
        record (status as the numeric code; status_name() spells it). numpy arrays when numpy
        is present, else lists."""
        try:
            import numpy as np
        except ImportError:
            np = None
        if np is None:
            from array import array
            a = array("Q", addresses)
            n = len(a)
            status = array("Q", bytes(8 * n))
            columns = {k: array("B", bytes(n)) for k in _BYTE_KEYS}
            row, column = array("I", bytes(4 * n)), array("I", bytes(4 * n))
            self._translate_into(a, status, [columns[k] for k in _BYTE_KEYS], row, column)
            out = {"address": list(a), "status": list(status)}
            extra = {"row": list(row), "column": list(column)}
            return {k: out.get(k) or extra.get(k) or list(columns[k]) for k in TRANSLATION_KEYS}
        a = np.ascontiguousarray(addresses, dtype=np.uint64)
        if a.ndim != 1:
            raise TypeError("translate_many: addresses must be one-dimensional")
        n = a.shape[0]
        out = {"address": a, "status": np.empty(n, np.uint64)}
        for k in _BYTE_KEYS:
            out[k] = np.empty(n, np.uint8)
        out["row"] = np.empty(n, np.uint32)
        out["column"] = np.empty(n, np.uint32)
        self._translate_into(a, out["status"], [out[k] for k in _BYTE_KEYS], out["row"],
                             out["column"])
        return {k: out[k] for k in TRANSLATION_KEYS}
