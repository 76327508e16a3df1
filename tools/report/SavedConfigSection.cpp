// The saved memory configuration: each chunk's stored and uncompressed size before and after
// S3, and the CRC.
#include <algorithm>
#include <cstdio>

#include "tools/report/Html.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

namespace {

// Reports the saved memory configuration around S3 entry: totals, a table of chunk sizes, the same
// stored sizes as bars, and the CRC on both sides. All figures come from the collected SavedConfig
// record, and a platform without chunks gets one sentence in place of the rest. WriteBars draws
// into the section between the colour key and the CRC lines. Crc compares the stored value with
// the recomputed one only if the configuration could be read; otherwise the caller adds the status
// name that tells why.
std::string Crc(bool have, uint16_t stored, uint16_t recomputed) {
  if (!have) return "unreadable";
  return "stored " + HexValue(stored, 4) + ", recomputed " + HexValue(recomputed, 4) +
         (stored == recomputed ? " (valid)" : " (MISMATCH)");
}

// Stored sizes as bars, hatched before S3 and solid after, against the largest stored chunk;
// the uncompressed size and the ratio in words beside them.
void WriteBars(const SavedConfig &saved, std::ostream &out) {
  // Starts at 1 rather than 0 so that the bar widths below can divide by it even if every stored
  // size is zero.
  size_t most = 1;
  for (const ChunkSizes &c : saved.chunks) most = std::max({most, c.storedBefore, c.storedAfter});
  const double width = 420, left = 110, row = 30;
  // The view box is 110 + 420 + 260 = 790 units wide, with the last 260 for the text beside the
  // bars. Three chunks make it 3 * 30 + 8 = 98 high.
  out << "<svg class='chunks' viewBox='0 0 " << left + width + 260 << " " << saved.chunks.size() * row + 8
      << "' role='img' aria-label='stored chunk sizes'>";
  for (size_t i = 0; i < saved.chunks.size(); i++) {
    const ChunkSizes &c = saved.chunks[i];
    const double y = 4 + i * row;
    // A chunk may exist on one side of S3 only, with size zero on the other, so the larger size
    // stands for both.
    const size_t plain = std::max(c.uncompressedBefore, c.uncompressedAfter);
    out << "<text x='" << left - 6 << "' y='" << y + 16 << "' class='row'>" << Esc(c.name) << "</text>";
    // The largest stored size fills the whole width: with a largest of 600 bytes, a chunk of 300
    // gets 0.5 * 420 = 210 units. The cast comes before the division, which would otherwise drop
    // the fraction.
    out << "<rect x='" << left << "' y='" << y << "' width='" << double(c.storedBefore) / most * width
        << "' height='11' fill='url(#ch0)' stroke='#000'><title>before S3: " << c.storedBefore
        << " bytes stored</title></rect>";
    out << "<rect x='" << left << "' y='" << y + 13 << "' width='" << double(c.storedAfter) / most * width
        << "' height='11' fill='#1d3557'><title>after S3: " << c.storedAfter << " bytes stored</title></rect>";
    char ratio[32];
    // The ratio uses the size stored after S3: 300 bytes of 1200 give 25.0%. An uncompressed size
    // of zero gives 0.0% instead of a division by zero.
    std::snprintf(ratio, sizeof ratio, "%.1f%%", plain ? 100.0 * double(c.storedAfter) / double(plain) : 0.0);
    out << "<text x='" << left + width + 8 << "' y='" << y + 16 << "' class='tick0'>" << c.storedBefore << " / "
        << c.storedAfter << " B of " << plain << " B (" << ratio << " after)</text>";
  }
  out << "</svg>";
}

}  // namespace

void WriteSavedConfigSection(const ReportData &data, std::ostream &out) {
  const SavedConfig &saved = data.saved;
  out << "<section id='saved-config'><h2>Saved memory configuration</h2>\n";
  // The S3 entry status is still reported here, since this return skips the paragraph that
  // normally carries it.
  if (saved.chunks.empty()) {
    out << "<p>The platform stores no saved memory configuration (no \"MemoryConfig0\" variable); S3 entry: "
        << Esc(saved.sleepStatus) << ".</p></section>\n";
    return;
  }
  // The uncompressed total adds up the sizes after S3, so a chunk that existed only before adds
  // nothing to it.
  size_t storedBefore = 0, storedAfter = 0, plain = 0;
  for (const ChunkSizes &c : saved.chunks)
    storedBefore += c.storedBefore, storedAfter += c.storedAfter, plain += c.uncompressedAfter;
  out << "<p>The run ends with S3 entry (" << Esc(saved.sleepStatus)
      << "): the driver reads the configuration, refreshes "
         "it from the registers and the tag records and stores it again; "
      << saved.changedFields << " refreshed field" << (saved.changedFields == 1 ? "" : "s") << " changed. "
      << saved.chunks.size() << " chunk variables hold " << plain << " bytes: " << storedBefore
      << " bytes stored before, " << storedAfter << " after.</p>\n";
  out << "<table class='chunks'><thead><tr><th>chunk</th><th>stored before</th><th>uncompressed before</th><th>stored after</th>"
         "<th>uncompressed after</th></tr></thead><tbody>\n";
  for (const ChunkSizes &c : saved.chunks) {
    // A dash means that the chunk did not exist at that time, which a printed 0 would not tell
    // apart from an empty one.
    out << "<tr><td>" << Esc(c.name) << "</td><td>" << (c.before ? std::to_string(c.storedBefore) : "-") << "</td><td>"
        << (c.before ? std::to_string(c.uncompressedBefore) : "-") << "</td><td>"
        << (c.after ? std::to_string(c.storedAfter) : "-") << "</td><td>"
        << (c.after ? std::to_string(c.uncompressedAfter) : "-") << "</td></tr>\n";
  }
  // The two fills have to stay the same as those in WriteBars, or the key no longer matches the
  // bars.
  out << "</tbody></table>\n<p class='keys'>" << Swatch("url(#ch0)", "stored before S3")
      << Swatch("#1d3557", "stored after S3") << "</p>\n";
  WriteBars(saved, out);
  out << "<p>CRC before S3: " << Esc(Crc(saved.haveBefore, saved.crcStoredBefore, saved.crcRecomputedBefore))
      << (saved.haveBefore ? "" : " (" + Esc(saved.readBefore) + ")")
      << ".<br>CRC after S3: " << Esc(Crc(saved.haveAfter, saved.crcStoredAfter, saved.crcRecomputedAfter))
      << (saved.haveAfter ? "" : " (" + Esc(saved.readAfter) + ")") << ".</p>\n";
  // Written only when a next boot was recorded. Its CRC result and the byte comparison are
  // separate facts, so a valid CRC can appear beside a different content.
  if (saved.haveNextBoot) {
    out << "<p>The next boot on the same variables: entry " << Esc(saved.nextBootEntry) << ", configuration read back "
        << Esc(saved.nextBootRead) << (saved.nextBootCrcValid ? ", CRC valid" : ", CRC NOT valid")
        << (saved.nextBootSame ? ", byte for byte what S3 entry stored" : ", DIFFERENT from what S3 entry stored")
        << ".</p>\n";
  }
  out << "</section>\n";
}

}  // namespace orvik::tool::report
