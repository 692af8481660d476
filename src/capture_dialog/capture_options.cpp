// SPDX-License-Identifier: Apache-2.0
#include "capture_dialog/capture_options.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "core/diagnostics.h"

namespace velmora {
namespace {

// Reads INI-style text into capture options; a bad line or value becomes a problem string and
// parsing goes on. LoadCaptureOptionsReporting drives the whole path: LoadCaptureOptions reads a
// bounded head of the file, and ParseCaptureOptions feeds it line by line to Parser, which
// remembers the current section and writes into the result. When a key is repeated, the later line
// decides. Problems are only collected while parsing and are reported at the end, once the log
// named in the same file has been set.
constexpr std::string_view kCaptureSection = "capture";
constexpr std::string_view kDetectionSection = "detection";
constexpr std::string_view kDiagnosticsSection = "diagnostics";
// A value longer than this is cut in the problem line that quotes it.
constexpr size_t kQuotedValueChars = 40;

// Counting '\r' as space lets files with "\r\n" line ends parse like those with "\n", since lines
// are split at '\n' alone.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Narrows the view without copying, so the result is valid only as long as the text it came from.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The line without its comment: ';' or '#' at the start or after white space begins one, so that
// "Log=C:\a;b" keeps its value whole while "AutoCapture=1500   ; ms" loses the remark.
std::string_view WithoutComment(std::string_view line) {
  // Quotes have no special meaning here, so a value cannot contain a ';' or '#' that follows a
  // space or tab.
  for (size_t i = 0; i < line.size(); ++i) {
    if ((line[i] == ';' || line[i] == '#') &&
        (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Only A to Z change, so comparisons do not depend on the locale and the bytes of non-ASCII
// characters match only themselves.
char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) {
      return false;
    }
  }
  return true;
}

// A quoted piece of the file for a problem line: control characters shown as '?', long text cut.
std::string Quoted(std::string_view text) {
  std::string quoted = "\"";
  for (size_t i = 0; i < text.size() && i < kQuotedValueChars; ++i) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative; without the cast it would count
    // as below 0x20 and be shown as '?'.
    const auto c = static_cast<unsigned char>(text[i]);
    quoted.push_back(c < 0x20 || c == 0x7F ? '?' : text[i]);
  }
  if (text.size() > kQuotedValueChars) {
    quoted += "...";
  }
  quoted.push_back('"');
  return quoted;
}

// Plain decimal digits only (no sign, no spaces inside), at most `max`; nothing otherwise.
std::optional<uint32_t> ParseWhole(std::string_view text, uint32_t max) {
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps the value from overflowing: it is at most `max` before a
    // step, so at most 10 × max + 9 after it. With a `max` of 100, "101" runs 1, 10, 101 and is
    // refused, while "007" gives 7.
    if (value > max) {
      return std::nullopt;
    }
  }
  return static_cast<uint32_t>(value);
}

// kNone covers the lines before the first header and those after a header that could not be used;
// keys found there are reported and ignored.
enum class Section { kNone, kCapture, kDetection, kDiagnostics };

std::string_view SectionName(Section section) {
  switch (section) {
    case Section::kDetection:
      return kDetectionSection;
    case Section::kDiagnostics:
      return kDiagnosticsSection;
    // Line asks only for the name of a key's home section or of a section that is open, so kNone
    // does not arrive here from it.
    case Section::kNone:
    case Section::kCapture:
      break;
  }
  return kCaptureSection;
}

// The section a key belongs in; unknown keys count as [capture]'s.
Section SectionOfKey(std::string_view key) {
  if (EqualsIgnoringCase(key, "Method")) {
    return Section::kDetection;
  }
  if (EqualsIgnoringCase(key, "Log")) {
    return Section::kDiagnostics;
  }
  return Section::kCapture;
}

// Keep this list in step with SectionOfKey and Entry. Entry treats a key it does not recognise as
// JpegQuality, so a name added only here would be parsed as a quality.
bool IsKnownKey(std::string_view key) {
  for (const std::string_view known :
       {"Resolution", "AutoCapture", "JpegQuality", "StartHead", "Method", "Log"}) {
    if (EqualsIgnoringCase(key, known)) {
      return true;
    }
  }
  return false;
}

// Lines must come in file order, because a key is judged by the last header before it. The result
// is held by reference and has to outlive the parser; its file name is stored at once because
// Problem puts it in front of each message.
class Parser {
 public:
  Parser(LoadedOptions& result, std::string_view fileName) : m_result(result) {
    m_result.fileName = std::string(fileName);
  }

  void Line(std::string_view line, int32_t number) {
    m_number = number;
    // The inner trim removes indentation, and the outer one the blanks left in front of a cut
    // comment: "  AutoCapture = 1500  ; ms" becomes "AutoCapture = 1500".
    line = Trim(WithoutComment(Trim(line)));
    if (line.empty()) {
      return;
    }
    if (line.front() == '[') {
      SectionHeader(line);
      return;
    }
    // The first '=' splits the line, so a value may contain more of them: "Log=a=b" gives the key
    // "Log" and the value "a=b".
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      Problem("not a section, a key=value entry or a comment: " + Quoted(line) + "; ignored");
      return;
    }
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = Trim(line.substr(equals + 1));
    const Section home = SectionOfKey(key);
    if (m_section == Section::kNone) {
      Problem(std::string("key ") + Quoted(key) + " outside the [" +
              std::string(SectionName(home)) + "] section; ignored");
      return;
    }
    // This has to come before the comparison of sections: an unknown key's home is only a
    // fallback, and a stray key in [detection] would otherwise be reported as belonging in
    // [capture].
    if (!IsKnownKey(key)) {
      Problem("unknown key " + Quoted(key) + " in [" + std::string(SectionName(m_section)) +
              "]; ignored");
      return;
    }
    if (home != m_section) {
      Problem(std::string("key ") + Quoted(key) + " belongs in the [" +
              std::string(SectionName(home)) + "] section, not in [" +
              std::string(SectionName(m_section)) + "]; ignored");
      return;
    }
    // The log name is free text and skips Entry, whose last branch would read it as a JPEG
    // quality.
    if (home == Section::kDiagnostics) {
      DiagnosticsLog(value);
      return;
    }
    Entry(key, value);
  }

  // Uses the number that Line stored last, as in "velmora.ini:7: ...", so a caller outside the
  // class must pass that line to Line first.
  void Problem(const std::string& why) {
    m_result.problems.push_back(m_result.fileName + ":" + std::to_string(m_number) + ": " + why);
  }

 private:
  void SectionHeader(std::string_view line) {
    if (line.back() != ']') {
      // Closing the open section keeps the keys under a broken header from being taken into the
      // section before it.
      m_section = Section::kNone;
      Problem("section header without a closing ']': " + Quoted(line) + "; its keys are ignored");
      return;
    }
    // A lone "[" has already failed the test for ']', so the line holds at least two characters
    // here and size() - 2 cannot wrap.
    const std::string_view name = Trim(line.substr(1, line.size() - 2));
    if (EqualsIgnoringCase(name, kCaptureSection)) {
      m_section = Section::kCapture;
    } else if (EqualsIgnoringCase(name, kDetectionSection)) {
      m_section = Section::kDetection;
    } else if (EqualsIgnoringCase(name, kDiagnosticsSection)) {
      m_section = Section::kDiagnostics;
    } else {
      m_section = Section::kNone;
      Problem("unknown section [" + std::string(name.substr(0, kQuotedValueChars)) +
              "]; its keys are ignored");
    }
  }

  // One of two words for `target`: the first gives `first`, the second `second`; anything else
  // gives the default (the first word) with a problem line. `line` records where the value in
  // effect came from.
  template <typename Value>
  void TwoWords(std::string_view key, std::string_view value, std::string_view firstWord,
                Value first, std::string_view secondWord, Value second, Value& target,
                int32_t& line) {
    if (EqualsIgnoringCase(value, firstWord)) {
      target = first;
      line = m_number;
    } else if (EqualsIgnoringCase(value, secondWord)) {
      target = second;
      line = m_number;
    } else {
      // A bad value also cancels a good one from an earlier line: "Resolution=full" followed by
      // "Resolution=big" ends as standard. The source line returns to 0, which no real line has,
      // since numbering starts at 1.
      target = first;
      line = 0;
      Problem(std::string(key) + " " + Quoted(value) + " is neither " + std::string(firstWord) +
              " nor " + std::string(secondWord) + "; using " + std::string(firstWord));
    }
  }

  void Entry(std::string_view key, std::string_view value) {
    CaptureOptions& options = m_result.options;
    OptionSources& sources = m_result.sources;
    // Supplies the fallback numbers, so a refused value goes back to the default and not to what
    // an earlier line had set.
    const CaptureOptions defaults;
    if (EqualsIgnoringCase(key, "Resolution")) {
      TwoWords("Resolution", value, "standard", CaptureResolution::kStandard, "full",
               CaptureResolution::kFull, options.resolution, sources.resolutionLine);
    } else if (EqualsIgnoringCase(key, "StartHead")) {
      TwoWords("StartHead", value, "secondary", StartHead::kSecondary, "main", StartHead::kMain,
               options.startHead, sources.startHeadLine);
    } else if (EqualsIgnoringCase(key, "Method")) {
      TwoWords("Method", value, "classic", DetectionMethod::kClassic, "adaptive",
               DetectionMethod::kAdaptive, options.method, sources.methodLine);
    } else if (EqualsIgnoringCase(key, "AutoCapture")) {
      // The condition asks whether a number was parsed, not whether it is non-zero, so
      // "AutoCapture=0" is accepted and its line recorded.
      if (const auto ms = ParseWhole(value, kMaxAutoCaptureMs)) {
        options.autoCaptureMs = *ms;
        sources.autoCaptureLine = m_number;
      } else {
        options.autoCaptureMs = defaults.autoCaptureMs;
        sources.autoCaptureLine = 0;
        Problem("AutoCapture " + Quoted(value) +
                " is not a whole number of milliseconds from 0 to " +
                std::to_string(kMaxAutoCaptureMs) + "; using 0 (off)");
      }
    } else {  // JpegQuality, the last known key
      const auto quality = ParseWhole(value, 100);
      // ParseWhole checks only the digits and the upper limit; 0 gets through it and is turned
      // down here.
      if (quality && *quality >= 1) {
        options.jpegQuality = static_cast<int32_t>(*quality);
        sources.jpegQualityLine = m_number;
      } else {
        options.jpegQuality = defaults.jpegQuality;
        sources.jpegQualityLine = 0;
        Problem("JpegQuality " + Quoted(value) + " is not a whole number from 1 to 100; using " +
                std::to_string(kDefaultJpegQuality));
      }
    }
  }

  // An empty value clears a log named on an earlier line, and the recorded source line with it.
  void DiagnosticsLog(std::string_view value) {
    m_result.diagnosticsLog = std::string(value);
    m_result.diagnosticsLogLine = value.empty() ? 0 : m_number;
  }

  LoadedOptions& m_result;
  int32_t m_number = 0;
  Section m_section = Section::kNone;
};

// The name serves only for messages, so a path whose conversion to UTF-8 throws gets a fixed name
// and loading goes on. The bytes are copied one by one because std::string does not accept a
// char8_t string directly.
std::string DisplayName(const platform::NativePath& path) {
  try {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
  } catch (...) {
    return "velmora.ini";
  }
}

}  // namespace

LoadedOptions ParseCaptureOptions(std::string_view text, std::string_view fileName) {
  LoadedOptions result;
  result.fileRead = true;
  Parser parser(result, fileName);
  // A UTF-8 byte order mark at the start is no part of the first line.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }
  int32_t number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Without a further '\n', `end` is npos and substr takes all that is left, so a last line with
    // no line end is still parsed.
    const std::string_view line = text.substr(0, end);
    ++number;
    if (line.find('\0') != std::string_view::npos) {
      // The empty line only sets the number that Problem prints; the section in force stays open
      // for the lines that follow.
      parser.Line({}, number);
      parser.Problem("holds a zero byte (is the file UTF-8 text?); ignored");
    } else {
      parser.Line(line, number);
    }
    if (end == std::string_view::npos) {
      break;
    }
    text.remove_prefix(end + 1);
  }
  return result;
}

LoadedOptions LoadCaptureOptions(const platform::NativePath& directory) {
  const platform::NativePath path = platform::JoinFileName(directory, kOptionsFileName);
  const std::string name = path.empty() ? std::string("velmora.ini") : DisplayName(path);
  std::error_code error;
  // An empty path gets the type none, not not_found, so it is reported below as unreadable instead
  // of passing silently for a missing file. The overload with an error code keeps a failed status
  // query from throwing.
  const auto status = path.empty() ? std::filesystem::file_status(std::filesystem::file_type::none)
                                   : std::filesystem::status(path, error);
  // A missing file is a normal case: the defaults are returned with no problem line.
  if (status.type() == std::filesystem::file_type::not_found) {
    LoadedOptions defaults;
    defaults.fileName = name;
    return defaults;
  }
  // One byte more than is read tells a file that is cut.
  const std::optional<std::vector<uint8_t>> bytes =
      path.empty() ? std::nullopt : platform::ReadFileHead(path, kOptionsReadBytes + 1);
  if (!bytes) {
    LoadedOptions defaults;
    defaults.fileName = name;
    defaults.problems.push_back(name +
                                ": cannot be read (not a regular file, or no permission); using "
                                "the defaults");
    return defaults;
  }
  const bool cut = bytes->size() > kOptionsReadBytes;
  const size_t used = cut ? kOptionsReadBytes : bytes->size();
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), used);
  if (cut) {
    // The last, partial line is dropped with the rest.
    const size_t lastNewline = text.rfind('\n');
    // If the part that was read holds no newline, it has no line known to be whole, and nothing is
    // parsed.
    text = lastNewline == std::string_view::npos ? std::string_view() : text.substr(0, lastNewline);
  }
  LoadedOptions loaded = ParseCaptureOptions(text, name);
  if (cut) {
    loaded.problems.push_back(name + ": longer than " + std::to_string(kOptionsReadBytes) +
                              " bytes; the rest is ignored");
  }
  return loaded;
}

// A relative log name is resolved against the given directory, not the process's working
// directory: "logs/a.txt" with "/opt/app" gives "/opt/app/logs/a.txt". An absolute name, or an
// empty directory, leaves it as written.
std::filesystem::path DiagnosticsLogPath(const platform::NativePath& directory,
                                         std::string_view log) {
  if (log.empty()) {
    return {};
  }
  // The char8_t string makes the path constructor read the bytes as UTF-8; a plain char string
  // would be taken in the native narrow encoding, which on Windows need not be UTF-8.
  const std::filesystem::path path(std::u8string(log.begin(), log.end()));
  return path.is_absolute() || directory.empty() ? path : std::filesystem::path(directory) / path;
}

CaptureOptions LoadCaptureOptionsReporting(const platform::NativePath& directory) {
  try {
    const LoadedOptions loaded = LoadCaptureOptions(directory);
    // The log first, so that the file's own problem lines reach it.
    SetDiagnosticLog(DiagnosticsLogPath(directory, loaded.diagnosticsLog));
    for (const std::string& problem : loaded.problems) {
      Diagnose(problem);
    }
    return loaded.options;
  } catch (...) {
    // An exception thrown after the file was parsed, such as one while the log is being set, also
    // ends here, and the options already read give way to the defaults.
    return {};
  }
}

// This and the two functions below return the words that Entry accepts, so their results can be
// written back into the file. A value other than the one tested for gets the default word.
std::string_view ResolutionName(CaptureResolution resolution) {
  return resolution == CaptureResolution::kFull ? "full" : "standard";
}

std::string_view StartHeadName(StartHead head) {
  return head == StartHead::kMain ? "main" : "secondary";
}

std::string_view DetectionMethodName(DetectionMethod method) {
  return method == DetectionMethod::kAdaptive ? "adaptive" : "classic";
}

}  // namespace velmora
