"""The overflow storm as a pytest campaign: one rank of the built-in platform takes 91
correctable errors in three bursts. The first overflow tags the failed device; the rank is then
blocked, so the next overflow is reported without a second tag, and the sticky overflow bit
raises no further SMI. Run: python3 -m pytest examples/test_overflow_storm.py"""
import pytest

orvik_ras = pytest.importorskip("orvik_ras", reason="the orvik_ras package is not built or installed")

NODE, CHANNEL, RANK, DEVICE = 0, 1, 0, 9


@pytest.fixture(scope="module", params=["image", "linked"])
def storm(request):
    """The three bursts, in order, on one session per driver."""
    if request.param == "linked":
        s = orvik_ras.Session(linked=True)
    else:
        s = orvik_ras.Session()
        if s.boot()["driver"] == "linked":
            pytest.skip("no firmware image shipped with this package")
    first = s.inject(node=NODE, channel=CHANNEL, rank=RANK, device=DEVICE)
    second = s.inject(node=NODE, channel=CHANNEL, rank=RANK, device=DEVICE, count=40)
    sticky = s.inject(node=NODE, channel=CHANNEL, rank=RANK, device=DEVICE, count=40)
    return s, first, second, sticky


def test_first_overflow_tags_the_device(storm):
    _, first, _, _ = storm
    assert first["overflowAtError"] == 11
    handled = first["errorSmis"][0]["nodes"][0]
    assert handled["tagged"] is True
    assert handled["tags"][0]["after"] == "0x89"
    assert first["after"]["counter"] == 0


def test_second_overflow_is_reported_without_a_second_tag(storm):
    _, _, second, _ = storm
    assert any(smi["nodeMask"] == "0x01" for smi in second["errorSmis"])
    assert second["errorSmis"][0]["nodes"][0]["tags"] == []
    assert second["after"]["counter"] == 40
    assert second["after"]["overflowStatus"] == "0x01"


def test_sticky_overflow_raises_no_further_smi(storm):
    s, _, _, sticky = storm
    assert sticky["overflowAtError"] is None
    assert sticky["errorSmis"] == []
    assert s.device_tag(NODE, CHANNEL, RANK) & 0xFF == 0x89
    assert s.rank_counter(NODE, CHANNEL, RANK) == 80


def test_a_neighbour_rank_still_tags(storm):
    s, _, _, _ = storm
    hit = s.inject(node=NODE, channel=CHANNEL, rank=1, device=2)
    tags = hit["errorSmis"][0]["nodes"][0]["tags"]
    assert {"channel": 1, "logicalRank": 1, "after": "0x82"}.items() <= tags[0].items()
