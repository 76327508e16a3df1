"""The fleet example run as its user runs it, and its per-DIMM count checked against
translating each address on its own."""
import os
import subprocess
import sys

import pytest

np = pytest.importorskip("numpy", reason="python3-numpy is not installed")
pd = pytest.importorskip("pandas", reason="python3-pandas is not installed")
orvik_ras = pytest.importorskip("orvik_ras", reason="the orvik_ras package is not built or installed")

sys.path.insert(0, os.path.dirname(__file__))
import fleet_report  # noqa: E402


def test_the_weak_rows_lead_the_report():
    s = orvik_ras.Session(linked=True)
    frame, per_dimm = fleet_report.dimm_report(s, fleet_report.sample_log(s, count=4000))
    top = per_dimm.iloc[0]
    one = s.translate(0x1234D640)
    assert top["errors"] >= 1000
    assert (top["socket"], top["mc"], top["channel"], top["dimm"]) in {
        (one["socket"], one["mc"], one["channel"], one["dimm"]),
        tuple(s.translate(0x2468AC00)[k] for k in ("socket", "mc", "channel", "dimm"))}
    assert per_dimm["errors"].sum() == int((frame["status"] == "EFI_SUCCESS").sum())


def test_runs_as_a_script():
    out = subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "fleet_report.py")],
                         check=True, capture_output=True, text=True).stdout
    assert "addresses" in out and "errors" in out
