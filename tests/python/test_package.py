"""The orvik_ras package at the level its users meet it: records keyed exactly as the tool's
--json, exceptions that name the problem, translate_many against translate, the thread rule.
ORVIK_TOOL names the tool of the same build."""
import json
import os
import subprocess
import threading

import pytest

orvik_ras = pytest.importorskip("orvik_ras", reason="the orvik_ras package is not built or installed")
TOOL = os.environ.get("ORVIK_TOOL", "orvik-ras")


def tool_json(*args):
    out = subprocess.run([TOOL, "--linked", *args, "--json"], check=True, capture_output=True, text=True).stdout
    return json.loads(out.splitlines()[0]) if out.lstrip().startswith("{\"") else json.loads(out)


@pytest.fixture(scope="module")
def s():
    """The shipped image: it leaves the one linked driver of the process to the other tests."""
    return orvik_ras.Session()


@pytest.mark.parametrize("call, args", [
    (lambda s: s.translate(0x1234D640), ["translate", "0x1234D640"]),
    (lambda s: s.reverse(socket=0, mc=0, channel=1, dimm=0, rank=1, row=293, column=688, bank=0, bank_group=0,
                         chip_id=0),
     ["reverse", "--socket", "0", "--mc", "0", "--channel", "1", "--dimm", "0", "--rank", "1", "--row", "293",
      "--column", "688", "--bank", "0", "--bank-group", "0", "--chip-id", "0"]),
    (lambda s: s.inject(node=0, channel=1, rank=0, device=9), ["inject", "--node", "0", "--channel", "1",
                                                               "--rank", "0", "--device", "9"]),
    (lambda s: s.mailbox(command=1, entry=0), ["mailbox", "get", "--entry", "0"]),
    (lambda s: s.call("TranslateSystemAddress", systemAddress=0x1234D640, rank=7),
     ["call", "TranslateSystemAddress", "systemAddress=0x1234D640", "rank=7"]),
    (lambda s: s.call(45, records="outside", node=8, rank=7), ["call", "45", "node=8", "rank=7", "--outside-smram"]),
])
def test_records_have_the_tools_keys_and_values(call, args):
    mine = call(orvik_ras.Session(linked=True))
    theirs = tool_json(*args)
    assert list(mine) == list(theirs)
    assert mine == theirs


def test_s3_is_the_tools_record(s):
    mine = orvik_ras.Session(linked=True).s3()
    theirs = tool_json("s3")
    assert list(mine) == list(theirs)
    assert mine["nextBoot"] == theirs["nextBoot"]


def test_smi_holds_the_lines_smi_json_prints():
    mine = orvik_ras.Session(linked=True).smi(count=2)["smis"]
    out = subprocess.run([TOOL, "--linked", "smi", "--count", "2", "--json"], check=True, capture_output=True,
                         text=True).stdout
    assert mine == [json.loads(line) for line in out.splitlines()]


def test_translate_many_matches_translate_column_by_column(s):
    np = pytest.importorskip("numpy", reason="python3-numpy is not installed")
    addresses = np.array([0x1234D640, 0x40, 0x2468AC00, 1 << 50], dtype=np.uint64)
    cols = s.translate_many(addresses)
    assert tuple(cols) == orvik_ras.TRANSLATION_KEYS
    assert all(isinstance(c, np.ndarray) and len(c) == 4 for c in cols.values())
    for i, a in enumerate(addresses):
        one = s.translate(int(a))
        for k in orvik_ras.TRANSLATION_KEYS:
            got = orvik_ras.status_name(int(cols[k][i])) if k == "status" else int(cols[k][i])
            assert got == one[k], (hex(a), k)
    # A plain sequence works too, and an empty one gives empty columns.
    assert int(s.translate_many([0x1234D640])["row"][0]) == s.translate(0x1234D640)["row"]
    assert len(s.translate_many([])["address"]) == 0


@pytest.mark.parametrize("call, error, words", [
    (lambda s: s.inject(node=0, channel=1, rank=7, device=9), orvik_ras.InjectTargetError, "rank"),
    (lambda s: s.inject(address=0x1234D640, node=0, device=9), ValueError, "either address"),
    (lambda s: s.reverse(socket=300, mc=0, channel=0, dimm=0, rank=0, row=0, column=0, bank=0), ValueError,
     "socket must be 0..255"),
    (lambda s: s.translate_many([[1, 2]]), TypeError, "one-dimensional"),
    (lambda s: s.call("RequestDevTag", node=0), ValueError, "did you mean RequestDeviceTag"),
    (lambda s: s.call(41, nde=0), ValueError, "nde: RequestDeviceTag has no argument"),
    (lambda s: s.call(41, node=-1), ValueError, "node must not be negative"),
    (lambda s: orvik_ras.Session(platform="no-such-platform"), orvik_ras.PlatformError, "no-such-platform"),
    (lambda s: orvik_ras.Session(image="/nonexistent.efi"), orvik_ras.PlatformError, "no firmware image"),
])
def test_bad_input_and_impossible_workflows_raise_naming_the_problem(s, call, error, words):
    with pytest.raises(error, match=words):
        call(s)


def test_a_session_refuses_a_second_thread(s):
    caught = []

    def other():
        try:
            s.translate(0x1234D640)
        except orvik_ras.ThreadError as e:
            caught.append(str(e))

    t = threading.Thread(target=other)
    t.start()
    t.join()
    assert caught and "thread that created it" in caught[0]
    assert s.translate(0x1234D640)["status"] == "EFI_SUCCESS"


def test_one_linked_session_at_a_time():
    first = orvik_ras.Session(linked=True)
    with pytest.raises(orvik_ras.SessionError, match="linked driver exists once per process"):
        orvik_ras.Session(linked=True)
    del first
    assert orvik_ras.Session(linked=True).translate(0x1234D640)["status"] == "EFI_SUCCESS"


def test_the_default_driver_is_the_shipped_image():
    boot = orvik_ras.Session().boot()
    assert boot["driver"] != "linked"
    assert boot["entryStatus"] == "EFI_SUCCESS"


def test_long_calls_let_other_threads_run():
    np = pytest.importorskip("numpy", reason="python3-numpy is not installed")
    import time
    span = {}

    def worker():
        own = orvik_ras.Session()  # made here: this thread owns it
        addresses = np.full(2_000_000, 0x1234D640, dtype=np.uint64)
        span["start"] = time.perf_counter()
        own.translate_many(addresses)
        span["end"] = time.perf_counter()

    t = threading.Thread(target=worker)
    ticks = []
    t.start()
    while t.is_alive():
        ticks.append(time.perf_counter())
    t.join()
    # The middle of the call, clear of the Python work around it: the main thread ran there
    # only if the call let go of the GIL.
    start, end = span["start"], span["end"]
    middle = [x for x in ticks if start + 0.25 * (end - start) < x < end - 0.25 * (end - start)]
    assert len(middle) > 1000, "no Python ran in another thread while translate_many worked"
