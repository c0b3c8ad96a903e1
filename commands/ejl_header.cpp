// Builds the EJL job header from the job name and the settings alone. The
// middle piece (name, language selection, options) is assembled in one
// buffer and sent in one write between the fixed opening and closing.
#include "commands/ejl_header.h"

#include "commands/command_text.h"
#include "commands/paper_table.h"
#include "commands/stream_write.h"

namespace pagecolor {
namespace {

// ESC 0x01 is the universal exit that puts the printer into job language.
constexpr char kHeaderOpening[] = "\x1b\x01@EJL \n@EJL SJ ID=\"";
constexpr char kAfterJobName[] = "\"\n@EJL SE LA=ESC/PAGE\n@EJL SET";
constexpr char kHeaderClosing[] = "\n@EJL EN LA=ESC/PAGE-COLOR\n";
constexpr char kDefaultJobName[] = "Kelbrin Job";
constexpr char kTrailer[] = "@EJL \n\x1b\x01@EJL \n@EJL EJ \n\x1b\x01@EJL \n";

static_assert(sizeof kHeaderOpening - 1 == 20 && sizeof kAfterJobName - 1 == 30 &&
              sizeof kHeaderClosing - 1 == 27 && sizeof kTrailer - 1 == 31);

constexpr int32_t kMiddlePieceBytes = 8192;
using MiddlePiece = CommandText<kMiddlePieceBytes>;

// Each emitter appends one option (starting with a space) or nothing.
using EjlOptionEmitter = void (*)(const JobSettings& settings, MiddlePiece& text);

void EmitDuplex(const JobSettings& s, MiddlePiece& text) {
  if (s.printerLevel < 2) return;
  if (s.duplexMode == 1) {
    text.Append(" DX=ON BD=SE");
  } else if (s.duplexMode == 2) {
    text.Append(" DX=ON BD=LE");
  } else {
    text.Append(" DX=OFF");
  }
}

void EmitResolution(const JobSettings& s, MiddlePiece& text) {
  text.AppendText(s.yResolution == 600 ? " RS=FN" : " RS=QK");
}

void EmitPaperSource(const JobSettings& s, MiddlePiece& text) {
  text.Append(" PU=");
  if (s.paperSource >= 1 && s.paperSource <= 4) {
    text.AppendByte(char('0' + s.paperSource));
  } else {
    text.Append("AU");
  }
}

void EmitPaperSize(const JobSettings& s, MiddlePiece& text) {
  const char* name = EjlPaperName(s.paperCode);
  if (!name) return;
  text.Append(" PS=");
  text.AppendText(name);
}

void EmitOutputFace(const JobSettings& s, MiddlePiece& text) {
  text.AppendText(s.outputFace == 1 ? " OU=FD" : " OU=FU");
}

void EmitResolutionImprovement(const JobSettings& s, MiddlePiece& text) {
  if (s.printerLevel == 0) return;
  text.AppendText(s.resolutionImprovement == 1 ? " RI=OFF" : " RI=ON");
}

void EmitTonerSave(const JobSettings& s, MiddlePiece& text) {
  text.AppendText(s.tonerSave != 0 ? " SN=ON" : " SN=OFF");
}

// From level 1 on the printer collates itself (QT); below it a collated job
// is sent once and the page setup's copy command repeats it.
void EmitCopies(const JobSettings& s, MiddlePiece& text) {
  int32_t copies = s.copies < 1 ? 1 : s.copies;
  text.Append(" CO=");
  if (s.printerLevel >= 1) {
    text.AppendDecimal(copies);
    text.AppendText(s.collate != 0 ? " QT=1" : " QT=0");
  } else {
    if (s.collate != 0) copies = 1;
    text.AppendDecimal(copies);
  }
}

void EmitMediaType(const JobSettings& s, MiddlePiece& text) {
  int32_t media = s.mediaType;
  if (media < 0 || media > 13 || (media >= 12 && s.printerLevel < 3)) media = 0;
  const char* word = media <= 7 ? "NM" : media == 8 ? "TR" : media <= 11 ? "TH" : "ET";
  text.Append(" PK=");
  text.Append(word, 2);
  if (media >= 10) text.AppendText(media % 2 == 0 ? " FC=FR" : " FC=BA");
}

void EmitMargins(const JobSettings& s, MiddlePiece& text) {
  text.AppendText(s.printerLevel >= 3 ? " LO=0MM TO=0MM LB=0MM TB=0MM" : " LO=0MM TO=0MM");
}

// Emission order; adding, removing or moving an option is a change here alone.
constexpr EjlOptionEmitter kOptionTable[] = {
    EmitDuplex,    EmitResolution, EmitPaperSource, EmitPaperSize, EmitOutputFace,
    EmitResolutionImprovement, EmitTonerSave, EmitCopies, EmitMediaType, EmitMargins,
};

// Double quotes would end the quoted name and control bytes the line.
void AppendJobName(const char* jobName, MiddlePiece& text) {
  if (!jobName || jobName[0] == '\0') jobName = kDefaultJobName;
  int32_t kept = 0;
  for (const char* p = jobName; *p != '\0' && kept < kMaxJobNameBytes; ++p) {
    const unsigned char byte = static_cast<unsigned char>(*p);
    if (byte == '"' || byte < 0x20) continue;
    text.AppendByte(char(byte));
    ++kept;
  }
}

}  // namespace

bool WriteEjlHeader(OutputStream* output, const char* jobName, const JobSettings& settings) {
  MiddlePiece middle;
  AppendJobName(jobName, middle);
  middle.Append(kAfterJobName);
  for (EjlOptionEmitter emit : kOptionTable) emit(settings, middle);
  // Name at most 8049 bytes + 30 + options at most 113 bytes = 8192.
  if (middle.overflow()) return false;
  return WriteBytes(output, kHeaderOpening, sizeof kHeaderOpening - 1) &&
         WriteBytes(output, middle.data(), middle.length()) &&
         WriteBytes(output, kHeaderClosing, sizeof kHeaderClosing - 1);
}

bool WriteEjlTrailer(OutputStream* output) {
  return WriteBytes(output, kTrailer, sizeof kTrailer - 1);
}

}  // namespace pagecolor
