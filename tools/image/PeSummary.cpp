#include "tools/image/PeSummary.h"

namespace orvik::tool::image {

PeSummary ReadPe(const std::vector<uint8_t> &bytes) {
  PeSummary out;
  out.headers = emu::ReadPe(bytes);
  for (size_t i = 0; i < out.headers.sections.size(); i++) {
    const emu::PeSection &s = out.headers.sections[i];
    // Module state is zero when the image loads: the writable data the file holds no bytes of.
    if ((s.characteristics & emu::kPeSectionWrite) && s.virtualSize > s.rawSize) {
      out.moduleStateSection = static_cast<int>(i);
      break;
    }
  }
  return out;
}

}  // namespace orvik::tool::image
