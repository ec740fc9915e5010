#include "schedule/plist/xml_reader.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "schedule/plist/xml_encodings.h"
#include "schedule/plist/xml_integer.h"
#include "schedule/schedule_builder.h"

namespace sh {
namespace {

class XmlReader {
 public:
  XmlReader(std::string_view bytes, const ReaderLimits& limits)
      : builder_(limits.keys != nullptr ? *limits.keys : KeyTable::Helper()),
        bytes_(bytes),
        limits_(limits) {}

  ScheduleRead Read() {
    // The parser decodes the encoding the file declares (or its byte-order
    // mark shows) and hands over UTF-8.
    parser_ = XML_ParserCreate(nullptr);
    if (parser_ == nullptr) {
      return ScheduleRead::Failed(ScheduleCode::kOutOfMemory);
    }
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &XmlReader::OnStart, &XmlReader::OnEnd);
    XML_SetCharacterDataHandler(parser_, &XmlReader::OnText);
    XML_SetUnknownEncodingHandler(parser_, &XmlReader::OnUnknownEncoding,
                                  nullptr);
    // Entities beyond the five predefined ones are no part of a property
    // list; a file that declares or uses one is none.
    XML_SetEntityDeclHandler(parser_, &XmlReader::OnEntityDecl);
    XML_SetSkippedEntityHandler(parser_, &XmlReader::OnSkippedEntity);
    // Nor are processing instructions, which libplist reads otherwise.
    XML_SetProcessingInstructionHandler(parser_, &XmlReader::OnInstruction);
    // In pieces, so that the parser holds no second copy of the file. It
    // scans a token that a piece leaves unfinished again at the next one:
    // while one is pending, each piece is as long as what is pending, so
    // that a token as large as the file costs a few scans of it, not one
    // per piece.
    // A stop is asked for between pieces.
    std::string_view rest = bytes_;
    XML_Status status = XML_STATUS_OK;
    StopCounter stop(limits_, kXmlPiecesPerStopCheck);
    uint64_t parsed = 0;
    bool interrupted = false;
    do {
      if (stop.Piece()) {
        interrupted = true;
        break;
      }
      const uint64_t given = bytes_.size() - rest.size();
      const XML_Index at = XML_GetCurrentByteIndex(parser_);
      const uint64_t pending =
          at >= 0 && static_cast<uint64_t>(at) <= given ? given - at : given;
      const std::string_view piece =
          rest.substr(0, std::max<uint64_t>(kPieceBytes, pending));
      rest.remove_prefix(piece.size());
      parsed += piece.size() + pending;
      status = XML_Parse(parser_, piece.data(), static_cast<int>(piece.size()),
                         rest.empty());
    } while (status == XML_STATUS_OK && !rest.empty());
    if (limits_.counts != nullptr) limits_.counts->scanned_bytes += parsed;
    if (interrupted) {
      XML_ParserFree(parser_);
      return ScheduleRead::Failed(ScheduleCode::kStopped);
    }
    if (status == XML_STATUS_ERROR && !failed_ && !not_schedule_) {
      Fail(ScheduleCode::kNotAPlist,
           XML_ErrorString(XML_GetErrorCode(parser_)));
    }
    // Where the parser stopped, for whoever opens the file (both count
    // from 1, as editors do).
    uint64_t line = 0, column = 0;
    if (failed_ && failure_ == ScheduleCode::kNotAPlist) {
      line = XML_GetCurrentLineNumber(parser_);
      column = XML_GetCurrentColumnNumber(parser_) + 1;
    }
    XML_ParserFree(parser_);
    if (not_schedule_) {
      return ScheduleRead::Failed(ScheduleCode::kRootNotDictionary);
    }
    if (failed_) {
      ScheduleRead read = ScheduleRead::Failed(failure_, failure_detail_);
      read.failure.line = line;
      read.failure.column = column;
      return read;
    }
    // The document ends with the plist element; without it the file was
    // caught half-written.
    if (!complete_) return ScheduleRead::Failed(ScheduleCode::kIncomplete);
    return ScheduleRead::Of(builder_.Take());
  }

 private:
  // The parser's buffer holds one piece and what a piece left pending:
  // small pieces keep the memory a pass touches small.
  static constexpr uint64_t kPieceBytes = 8 << 10;

  enum class Kind : uint8_t {
    kPlist,
    kDict,
    kArray,
    kKey,
    kString,
    kInteger,
    kTrue,
    kFalse,
    kOther,  // real, date, data
  };
  // What a value is to the schedule.
  enum class Role : uint8_t {
    kNone,
    kRoot,
    kJobs,
    kJob,
    kJobValue,  // the value of a job key, when no container
    kJobArray,  // ... an array
    kJobItem,   // an item of that array
    kJobDict,   // ... a dictionary
    kJobEntry,  // a value in that dictionary
    kOci,
    kOciValue,
  };
  // A captured text: a run of the file's bytes, or of `scratch_`.
  struct Span {
    bool in_file = false;
    uint32_t at = 0, size = 0;
  };
  struct Frame {
    Kind kind = Kind::kOther;
    Role role = Role::kNone;
    ScheduleKey key = ScheduleKey::kTime;  // kJobValue ... kJobEntry
    // Dictionaries: whether a key waits for its value, and that key.
    bool key_pending = false;
    Span key_text;
    size_t text_start = 0;  // strings and keys: where their text begins
    bool capture = false;
    // A captured text that so far is one run of the file's bytes stays a
    // span of the file; it is copied to `scratch_` only when a piece that
    // is not next to it follows.
    bool in_file = false;
    uint32_t file_at = 0, file_size = 0;
  };
  // The text a captured frame holds.
  Span TextOf(const Frame& frame) const {
    if (frame.in_file) return {true, frame.file_at, frame.file_size};
    return {false, static_cast<uint32_t>(frame.text_start),
            static_cast<uint32_t>(scratch_.size() - frame.text_start)};
  }
  std::string_view View(Span span) const {
    return (span.in_file ? bytes_ : std::string_view(scratch_))
        .substr(span.at, span.size);
  }
  TextRef Own(Span span) { return builder_.AddText(View(span)); }

  void Fail(ScheduleCode code, std::string detail = "") {
    if (!failed_) {
      failed_ = true;
      failure_ = code;
      failure_detail_ = std::move(detail);
    }
    Stop();
  }
  void NotAPlist(const char* what) { Fail(ScheduleCode::kNotAPlist, what); }
  // The parser may still report the rest of the current tag; such events
  // are ignored.
  void Stop() {
    stopped_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }

  static bool KindOf(const char* name, Kind* kind) {
    static constexpr struct {
      const char* name;
      Kind kind;
    } kNames[] = {
        {"plist", Kind::kPlist},   {"dict", Kind::kDict},
        {"array", Kind::kArray},   {"key", Kind::kKey},
        {"string", Kind::kString}, {"integer", Kind::kInteger},
        {"real", Kind::kOther},    {"date", Kind::kOther},
        {"data", Kind::kOther},    {"true", Kind::kTrue},
        {"false", Kind::kFalse},
    };
    for (const auto& entry : kNames) {
      if (strcmp(name, entry.name) == 0) {
        *kind = entry.kind;
        return true;
      }
    }
    return false;
  }

  // The role of a value of kind `kind` in `parent`; `frame` is the value's.
  Role ChildRole(const Frame& parent, Kind kind, Frame* frame) {
    switch (parent.role) {
      case Role::kJobs:
        job_ = builder_.JobIndex(View(parent.key_text));
        if (kind != Kind::kDict) {
          builder_.SetNotJobEntry(job_);
          return Role::kNone;
        }
        return Role::kJob;
      case Role::kJobArray:
        frame->key = parent.key;
        return Role::kJobItem;
      case Role::kJobDict:
        frame->key = parent.key;
        return Role::kJobEntry;
      case Role::kOci:
        return Role::kOciValue;
      case Role::kRoot:
      case Role::kJob:
        break;
      default:
        return Role::kNone;
    }
    const std::string_view name = View(parent.key_text);
    if (parent.role == Role::kRoot) {
      const std::optional<ScheduleKey> key = FindKey(KeyScope::kRoot, name);
      if (!key) return Role::kNone;
      const Schedule::Table table = kind == Kind::kDict
                                        ? Schedule::Table::kDictionary
                                        : Schedule::Table::kWrongKind;
      if (*key == ScheduleKey::kJobs) {
        builder_.SetJobsTable(table);
        return kind == Kind::kDict ? Role::kJobs : Role::kNone;
      }
      builder_.SetOciTable(table);
      return kind == Kind::kDict ? Role::kOci : Role::kNone;
    }
    // A job entry's items.
    const std::optional<ScheduleKey> key = builder_.keys().FindJobKey(name);
    if (!key) return Role::kNone;
    frame->key = *key;
    // Containers begin here, the other values are decoded where they end.
    if (kind == Kind::kArray) {
      builder_.BeginJobArray(job_, *key);
      return builder_.WantsItems(job_, *key) ? Role::kJobArray : Role::kNone;
    }
    if (kind == Kind::kDict) {
      builder_.BeginJobDictionary(job_, *key);
      return builder_.WantsEntries(job_, *key) ? Role::kJobDict : Role::kNone;
    }
    return Role::kJobValue;
  }

  void Start(const char* name) {
    if (stopped_) return;
    Kind kind;
    if (!KindOf(name, &kind)) return NotAPlist("not a property list element");
    if (++values_ > limits_.values) {
      return Fail(ScheduleCode::kTooManyValues, std::to_string(limits_.values));
    }
    if (stack_.size() >= static_cast<size_t>(limits_.depth)) {
      return Fail(ScheduleCode::kTooDeep, std::to_string(limits_.depth));
    }
    Frame frame;
    frame.kind = kind;
    if (stack_.empty()) {
      if (kind != Kind::kPlist || complete_) {
        return NotAPlist("no plist element");
      }
      stack_.push_back(frame);
      return;
    }
    Frame& parent = stack_.back();
    switch (parent.kind) {
      case Kind::kPlist:
        if (kind == Kind::kPlist || kind == Kind::kKey || root_seen_) {
          return NotAPlist("not a property list");
        }
        root_seen_ = true;
        if (kind != Kind::kDict) {
          // Not a schedule; nothing more needs reading.
          not_schedule_ = true;
          return Stop();
        }
        frame.role = Role::kRoot;
        break;
      case Kind::kDict:
        if (kind == Kind::kPlist) return NotAPlist("not a property list");
        if (kind == Kind::kKey) {
          if (parent.key_pending) return NotAPlist("a key without a value");
          parent.key_pending = true;
          frame.capture =
              parent.role == Role::kRoot || parent.role == Role::kJobs ||
              parent.role == Role::kJob || parent.role == Role::kOci ||
              parent.role == Role::kJobDict;
          break;
        }
        if (!parent.key_pending) return NotAPlist("a value without a key");
        parent.key_pending = false;
        frame.role = ChildRole(parent, kind, &frame);
        break;
      case Kind::kArray:
        if (kind == Kind::kPlist || kind == Kind::kKey) {
          return NotAPlist("not a property list");
        }
        frame.role = ChildRole(parent, kind, &frame);
        break;
      default:
        return NotAPlist("an element inside a value");
    }
    if (kind == Kind::kString) {
      frame.capture =
          (frame.role == Role::kJobValue && builder_.TakesText(frame.key)) ||
          frame.role == Role::kJobItem || frame.role == Role::kJobEntry ||
          frame.role == Role::kOciValue;
    } else if (kind == Kind::kInteger) {
      frame.capture = frame.role == Role::kJobValue;
    }
    frame.text_start = scratch_.size();
    stack_.push_back(frame);
  }

  void End() {
    if (stopped_) return;
    Frame frame = stack_.back();
    stack_.pop_back();
    if (frame.kind == Kind::kPlist) {
      if (!root_seen_) return NotAPlist("an empty property list");
      // Only what XML allows may follow (the parser sees to it).
      complete_ = true;
      return;
    }
    if (frame.kind == Kind::kDict && frame.key_pending) {
      return NotAPlist("a key without a value");
    }
    Frame& parent = stack_.back();
    if (frame.kind == Kind::kKey) {
      parent.key_text = TextOf(frame);
      return;
    }
    const bool captured = frame.kind == Kind::kString && frame.capture;
    std::optional<TextRef> text;
    if (captured && frame.role != Role::kJobValue) text = Own(TextOf(frame));
    switch (frame.role) {
      case Role::kJobValue:
        EndJobValue(frame);
        break;
      case Role::kJobItem:
        builder_.AddJobArrayItem(job_, frame.key, text);
        break;
      case Role::kJobEntry:
        builder_.AddJobDictionaryEntry(job_, frame.key, Own(parent.key_text),
                                       text);
        break;
      case Role::kOciValue:
        builder_.AddOci(Own(parent.key_text), text);
        break;
      default:
        break;
    }
    // What this value captured is in the schedule now; keys before it stay.
    scratch_.resize(frame.text_start);
  }

  // A job key's value that is no container, as it ends.
  void EndJobValue(const Frame& frame) {
    switch (frame.kind) {
      case Kind::kString:
        // A time text met again is not copied again.
        if (frame.capture) {
          builder_.SetJobText(job_, frame.key, View(TextOf(frame)));
        } else {
          builder_.SetJobWrongKind(job_, frame.key);
        }
        break;
      case Kind::kInteger: {
        std::optional<int64_t> value;
        if (!ParseXmlInteger(View(TextOf(frame)), &value)) {
          builder_.SetJobWrongKind(job_, frame.key);
        } else {
          builder_.SetJobInteger(job_, frame.key, value);
        }
        break;
      }
      case Kind::kTrue:
      case Kind::kFalse:
        builder_.SetJobBoolean(job_, frame.key, frame.kind == Kind::kTrue);
        break;
      default:
        builder_.SetJobWrongKind(job_, frame.key);
    }
  }

  void Text(const char* decoded, int length) {
    if (stopped_ || stack_.empty()) return;
    const Kind kind = stack_.back().kind;
    if (kind == Kind::kPlist || kind == Kind::kDict || kind == Kind::kArray) {
      // Between values only white space may stand.
      for (int i = 0; i < length; ++i) {
        const char c = decoded[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
          return NotAPlist("text between values");
        }
      }
      return;
    }
    Frame& frame = stack_.back();
    if (!frame.capture) return;
    // A run of the file's bytes stands for the text only where it is what
    // the parser hands over: not a reference, a line end the parser turns
    // into "\n", or text in another encoding than UTF-8.
    const XML_Index at = XML_GetCurrentByteIndex(parser_);
    const int count = XML_GetCurrentByteCount(parser_);
    const size_t first = static_cast<size_t>(at);
    if (at >= 0 && count == length && length > 0 &&
        first + count <= bytes_.size() &&
        memcmp(bytes_.data() + first, decoded, length) == 0) {
      if (scratch_.size() == frame.text_start) {
        // No text of its own yet: a first piece, or one next to the run.
        if (!frame.in_file) {
          frame.in_file = true;
          frame.file_at = static_cast<uint32_t>(first);
          frame.file_size = static_cast<uint32_t>(count);
          return;
        }
        if (frame.file_at + frame.file_size == first) {
          frame.file_size += count;
          return;
        }
      }
      OwnText(&frame)->append(bytes_.substr(first, count));
      return;
    }
    OwnText(&frame)->append(decoded, length);
  }
  // The scratch texts, with `frame`'s run of the file copied there first.
  std::string* OwnText(Frame* frame) {
    if (frame->in_file) {
      frame->in_file = false;
      scratch_.append(bytes_.substr(frame->file_at, frame->file_size));
    }
    return &scratch_;
  }

  static void XMLCALL OnStart(void* self, const XML_Char* name,
                              const XML_Char**) {
    static_cast<XmlReader*>(self)->Start(name);
  }
  static void XMLCALL OnEnd(void* self, const XML_Char*) {
    static_cast<XmlReader*>(self)->End();
  }
  static void XMLCALL OnText(void* self, const XML_Char* text, int length) {
    static_cast<XmlReader*>(self)->Text(text, length);
  }
  // Encodings the parser does not know itself: the single-byte ones that
  // Python's plistlib reads, by Python's names for them.
  static int XMLCALL OnUnknownEncoding(void*, const XML_Char* name,
                                       XML_Encoding* info) {
    if (!SingleByteEncodingMap(name, info->map)) return XML_STATUS_ERROR;
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
  }
  static void XMLCALL OnEntityDecl(void* self, const XML_Char*, int,
                                   const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*,
                                   const XML_Char*) {
    static_cast<XmlReader*>(self)->NotAPlist("an entity declaration");
  }
  static void XMLCALL OnInstruction(void* self, const XML_Char*,
                                    const XML_Char*) {
    static_cast<XmlReader*>(self)->NotAPlist("a processing instruction");
  }
  static void XMLCALL OnSkippedEntity(void* self, const XML_Char*, int) {
    static_cast<XmlReader*>(self)->NotAPlist("an undeclared entity");
  }

  ScheduleBuilder builder_;
  const std::string_view bytes_;
  const ReaderLimits& limits_;
  XML_Parser parser_ = nullptr;
  std::vector<Frame> stack_;
  // Captured texts that are no run of the file's bytes, until their value
  // ends (keys until their dictionary's next value does).
  std::string scratch_;
  uint32_t job_ = 0;  // the job whose entry is being read
  uint64_t values_ = 0;
  bool root_seen_ = false;
  bool not_schedule_ = false;  // the root is no dictionary
  bool complete_ = false;      // the plist element has ended
  bool stopped_ = false;
  bool failed_ = false;
  ScheduleCode failure_ = ScheduleCode::kNotAPlist;
  std::string failure_detail_;
};

}  // namespace

ScheduleRead ReadXmlSchedule(std::string_view bytes,
                             const ReaderLimits& limits) {
  return XmlReader(bytes, limits).Read();
}

}  // namespace sh
