"""Fleet log analytics: a log of corrected-error addresses, translated to DIMMs in one call
and counted per DIMM with pandas, the way a fleet engineer ranks DIMMs to replace.

    python3 examples/fleet_report.py [LOG]    (LOG: one address a line; default: a sample)
"""
import sys

import numpy as np
import pandas as pd

import orvik_ras


def sample_log(session, count=20000, seed=7):
    """Addresses of a made-up fleet log: most errors on two weak rows, the rest spread out."""
    rng = np.random.default_rng(seed)
    weak = np.array([0x1234D640, 0x2468AC00], dtype=np.uint64)
    spread = rng.integers(0, 1 << 33, size=count // 2, dtype=np.uint64) & ~np.uint64(63)
    return np.concatenate([np.repeat(weak, count // 4), spread])


def dimm_report(session, addresses):
    cols = session.translate_many(addresses)
    frame = pd.DataFrame(cols)
    frame["status"] = frame["status"].map(orvik_ras.status_name)
    found = frame[frame["status"] == "EFI_SUCCESS"]
    per_dimm = (found.groupby(["socket", "mc", "channel", "dimm"]).size().rename("errors")
                .sort_values(ascending=False).reset_index())
    return frame, per_dimm


def main(argv):
    session = orvik_ras.Session(linked=True)
    if len(argv) > 1:
        addresses = np.loadtxt(argv[1], dtype=str, ndmin=1)
        addresses = np.array([int(a, 0) for a in addresses], dtype=np.uint64)
    else:
        addresses = sample_log(session)
    frame, per_dimm = dimm_report(session, addresses)
    print(f"{len(frame)} addresses, {int((frame['status'] == 'EFI_SUCCESS').sum())} translated")
    print(per_dimm.head(5).to_string(index=False))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
