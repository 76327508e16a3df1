// The saved memory configuration: each chunk's stored and uncompressed size before and after
// S3, and the CRC.
#include <algorithm>
#include <cstdio>

#include "tools/report/Html.h"
#include "tools/report/Sections.h"

namespace orvik::tool::report {

namespace {

std::string Crc(bool Have, uint16_t Stored, uint16_t Recomputed) {
  if (!Have) return "unreadable";
  return "stored " + HexValue(Stored, 4) + ", recomputed " + HexValue(Recomputed, 4) + (Stored == Recomputed ? " (valid)" : " (MISMATCH)");
}

// Stored sizes as bars, hatched before S3 and solid after, against the largest stored chunk;
// the uncompressed size and the ratio in words beside them.
void WriteBars(const SavedConfig &Saved, std::ostream &Out) {
  size_t Most = 1;
  for (const ChunkSizes &C : Saved.chunks) Most = std::max({Most, C.storedBefore, C.storedAfter});
  const double Width = 420, Left = 110, Row = 30;
  Out << "<svg class='chunks' viewBox='0 0 " << Left + Width + 260 << " " << Saved.chunks.size() * Row + 8
      << "' role='img' aria-label='stored chunk sizes'>";
  for (size_t I = 0; I < Saved.chunks.size(); I++) {
    const ChunkSizes &C = Saved.chunks[I];
    const double Y = 4 + I * Row;
    const size_t Plain = std::max(C.uncompressedBefore, C.uncompressedAfter);
    Out << "<text x='" << Left - 6 << "' y='" << Y + 16 << "' class='row'>" << Esc(C.name) << "</text>";
    Out << "<rect x='" << Left << "' y='" << Y << "' width='" << double(C.storedBefore) / Most * Width
        << "' height='11' fill='url(#ch0)' stroke='#000'><title>before S3: " << C.storedBefore << " bytes stored</title></rect>";
    Out << "<rect x='" << Left << "' y='" << Y + 13 << "' width='" << double(C.storedAfter) / Most * Width
        << "' height='11' fill='#1d3557'><title>after S3: " << C.storedAfter << " bytes stored</title></rect>";
    char Ratio[32];
    std::snprintf(Ratio, sizeof Ratio, "%.1f%%", Plain ? 100.0 * double(C.storedAfter) / double(Plain) : 0.0);
    Out << "<text x='" << Left + Width + 8 << "' y='" << Y + 16 << "' class='tick0'>" << C.storedBefore << " / " << C.storedAfter
        << " B of " << Plain << " B (" << Ratio << " after)</text>";
  }
  Out << "</svg>";
}

}  // namespace

void WriteSavedConfigSection(const ReportData &Data, std::ostream &Out) {
  const SavedConfig &Saved = Data.saved;
  Out << "<section id='saved-config'><h2>Saved memory configuration</h2>\n";
  if (Saved.chunks.empty()) {
    Out << "<p>The platform stores no saved memory configuration (no \"MemoryConfig0\" variable); S3 entry: "
        << Esc(Saved.sleepStatus) << ".</p></section>\n";
    return;
  }
  size_t StoredBefore = 0, StoredAfter = 0, Plain = 0;
  for (const ChunkSizes &C : Saved.chunks) StoredBefore += C.storedBefore, StoredAfter += C.storedAfter, Plain += C.uncompressedAfter;
  Out << "<p>The run ends with S3 entry (" << Esc(Saved.sleepStatus) << "): the driver reads the configuration, refreshes "
         "it from the registers and the tag records and stores it again; "
      << Saved.changedFields << " refreshed field" << (Saved.changedFields == 1 ? "" : "s") << " changed. " << Saved.chunks.size() << " chunk variables hold " << Plain << " bytes: " << StoredBefore
      << " bytes stored before, " << StoredAfter << " after.</p>\n";
  Out << "<table class='chunks'><thead><tr><th>chunk</th><th>stored before</th><th>uncompressed before</th><th>stored after</th>"
         "<th>uncompressed after</th></tr></thead><tbody>\n";
  for (const ChunkSizes &C : Saved.chunks) {
    Out << "<tr><td>" << Esc(C.name) << "</td><td>" << (C.before ? std::to_string(C.storedBefore) : "-") << "</td><td>"
        << (C.before ? std::to_string(C.uncompressedBefore) : "-") << "</td><td>" << (C.after ? std::to_string(C.storedAfter) : "-")
        << "</td><td>" << (C.after ? std::to_string(C.uncompressedAfter) : "-") << "</td></tr>\n";
  }
  Out << "</tbody></table>\n<p class='keys'>" << Swatch("url(#ch0)", "stored before S3") << Swatch("#1d3557", "stored after S3") << "</p>\n";
  WriteBars(Saved, Out);
  Out << "<p>CRC before S3: " << Esc(Crc(Saved.haveBefore, Saved.crcStoredBefore, Saved.crcRecomputedBefore))
      << (Saved.haveBefore ? "" : " (" + Esc(Saved.readBefore) + ")") << ".<br>CRC after S3: "
      << Esc(Crc(Saved.haveAfter, Saved.crcStoredAfter, Saved.crcRecomputedAfter))
      << (Saved.haveAfter ? "" : " (" + Esc(Saved.readAfter) + ")") << ".</p>\n";
  if (Saved.haveNextBoot) {
    Out << "<p>The next boot on the same variables: entry " << Esc(Saved.nextBootEntry) << ", configuration read back "
        << Esc(Saved.nextBootRead) << (Saved.nextBootCrcValid ? ", CRC valid" : ", CRC NOT valid")
        << (Saved.nextBootSame ? ", byte for byte what S3 entry stored" : ", DIFFERENT from what S3 entry stored") << ".</p>\n";
  }
  Out << "</section>\n";
}

}  // namespace orvik::tool::report
