// The state file's text: a header, the records written whole, then the
// batches appended since, each checked by its length and a hash.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

#include "job_records.h"

namespace sh {
namespace {

constexpr std::string_view kHeader1 = "ScheduleHelper state 1\n";
constexpr std::string_view kHeader = "ScheduleHelper state 2\n";
constexpr std::string_view kWriter = "writer ";
constexpr std::string_view kJob = "job ";
constexpr std::string_view kBatch = "batch ";
constexpr std::string_view kNone = "-";
// After "job ", the last being the key: the first version had no due and
// no missed minute.
constexpr int kJobFields1 = 8;
constexpr int kJobFields = 10;

// Bytes that would split a field or a line, or that are not plain ASCII,
// and the escape character itself become %XX: any key reads back whole.
bool KeepsAsIs(unsigned char c) { return c > ' ' && c < 0x7f && c != '%'; }

void AppendKey(std::string_view key, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : key) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (KeepsAsIs(c)) {
      out->push_back(ch);
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 15]);
    }
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

Result<std::string> ParseKey(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != '%') {
      if (!KeepsAsIs(c)) return Failure{"a key holds an unescaped byte"};
      key.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return Failure{"a key holds a broken escape"};
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return Failure{"a key holds a broken escape"};
    key.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return key;
}

void AppendNumber(std::optional<int64_t> value, std::string* out) {
  if (value) {
    *out += std::to_string(*value);
  } else {
    *out += kNone;
  }
}

// A whole decimal field, within [low, high].
std::optional<int64_t> ParseNumber(std::string_view text, int64_t low,
                                   int64_t high) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < low ||
      value > high) {
    return std::nullopt;
  }
  return value;
}

// "-" or a number in range; a refusal names the field.
Result<std::optional<int64_t>> ParseOptional(std::string_view text,
                                             const char* field, int64_t low,
                                             int64_t high) {
  if (text == kNone) return std::optional<int64_t>();
  const std::optional<int64_t> value = ParseNumber(text, low, high);
  if (!value) return Failure{std::string("a record's ") + field + " is wrong"};
  return value;
}

constexpr int64_t kMinMicros = INT64_MIN / 2;
constexpr int64_t kMaxMicros = INT64_MAX / 2;
constexpr int64_t kMinMinute = kMinMicros / 60000000;
constexpr int64_t kMaxMinute = kMaxMicros / 60000000;
constexpr int64_t kMaxPid = INT32_MAX;

// FNV-1a: a batch torn by a crash, or filled with zeros by one, is told
// from the one written; nothing here guards against a forger.
uint64_t Hash(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string HashText(uint64_t hash) {
  char text[17];
  const auto [end, error] = std::to_chars(text, text + 16, hash, 16);
  (void)error;
  return std::string(16 - (end - text), '0') + std::string(text, end);
}

void AppendJobLine(const std::string& key, const JobRecord& record,
                   std::string* out) {
  std::string& line = *out;
  line += kJob;
  AppendNumber(record.start_micros, &line);
  line += ' ';
  AppendNumber(record.start_micros ? std::optional<int64_t>(record.start_pid)
                                   : std::nullopt,
               &line);
  line += ' ';
  line += record.state == JobRunState::kRunning   ? "R"
          : record.state == JobRunState::kUnknown ? "U"
                                                  : "E";
  if (record.end) {
    const JobEnd& end = *record.end;
    line +=
        ' ' + std::to_string(end.micros) + ' ' + std::to_string(end.pid) + ' ' +
        (end.signal ? "signal:" + std::to_string(*end.signal)
                    : "exit:" + std::to_string(end.exit_status.value_or(0))) +
        ' ' + std::to_string(end.duration_micros) + ' ';
  } else {
    line += " - - - - ";
  }
  AppendNumber(record.start_micros ? record.due_minute : std::nullopt, &line);
  line += ' ';
  AppendNumber(record.missed_minute, &line);
  line += ' ';
  AppendKey(key, &line);
  line += '\n';
}

Result<std::pair<std::string, JobRecord>> ParseJobLine(std::string_view line,
                                                       int field_count) {
  std::string_view fields[kJobFields];
  for (int i = 0; i < field_count - 1; ++i) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) {
      return Failure{"a record has too few fields"};
    }
    fields[i] = line.substr(0, space);
    line.remove_prefix(space + 1);
  }
  fields[field_count - 1] = line;
  Result<std::string> key = ParseKey(fields[field_count - 1]);
  if (!key) return Failure{key.error()};
  JobRecord record;
  const auto start = ParseOptional(fields[0], "start", kMinMicros, kMaxMicros);
  const auto pid = ParseOptional(fields[1], "pid", 0, kMaxPid);
  if (!start) return Failure{start.error()};
  if (!pid) return Failure{pid.error()};
  if (start->has_value() != pid->has_value()) {
    return Failure{"a record has a start without a pid"};
  }
  record.start_micros = *start;
  record.start_pid = static_cast<long>(pid->value_or(0));
  if (field_count == kJobFields) {
    const auto due =
        ParseOptional(fields[7], "due minute", kMinMinute, kMaxMinute);
    const auto missed =
        ParseOptional(fields[8], "missed minute", kMinMinute, kMaxMinute);
    if (!due) return Failure{due.error()};
    if (!missed) return Failure{missed.error()};
    if (due->has_value() && !record.start_micros) {
      return Failure{"a record is due without a start"};
    }
    record.due_minute = *due;
    record.missed_minute = *missed;
  }
  if (fields[2] == "R") {
    record.state = JobRunState::kRunning;
  } else if (fields[2] == "U") {
    record.state = JobRunState::kUnknown;
  } else if (fields[2] != "E") {
    return Failure{"a record's state is wrong"};
  }
  if (record.state != JobRunState::kEnded && !record.start_micros) {
    return Failure{"a record runs without a start"};
  }
  const int absent = (fields[3] == kNone) + (fields[4] == kNone) +
                     (fields[5] == kNone) + (fields[6] == kNone);
  if (absent == 4) return std::pair{std::move(*key), record};
  if (absent != 0) return Failure{"a record has part of an end"};
  JobEnd end;
  const std::optional<int64_t> micros =
      ParseNumber(fields[3], kMinMicros, kMaxMicros);
  const std::optional<int64_t> end_pid = ParseNumber(fields[4], 0, kMaxPid);
  const std::optional<int64_t> duration = ParseNumber(fields[6], 0, kMaxMicros);
  if (!micros || !end_pid || !duration) {
    return Failure{"a record's end is wrong"};
  }
  end.micros = *micros;
  end.pid = static_cast<long>(*end_pid);
  end.duration_micros = *duration;
  const std::string_view result = fields[5];
  if (result.substr(0, 5) == "exit:") {
    const auto status = ParseNumber(result.substr(5), 0, 255);
    if (!status) return Failure{"a record's exit status is wrong"};
    end.exit_status = static_cast<int>(*status);
  } else if (result.substr(0, 7) == "signal:") {
    const auto signal = ParseNumber(result.substr(7), 1, 127);
    if (!signal) return Failure{"a record's signal is wrong"};
    end.signal = static_cast<int>(*signal);
  } else {
    return Failure{"a record's result is wrong"};
  }
  record.end = end;
  return std::pair{std::move(*key), record};
}

// The job lines of one batch's checked body, each replacing its key's
// record; a refusal names the line within the batch.
Result<bool> ApplyBatch(std::string_view body, JobRecordSet* records) {
  size_t line_number = 0;
  while (!body.empty()) {
    ++line_number;
    const size_t end = body.find('\n');
    const std::string_view line =
        body.substr(0, end == std::string_view::npos ? body.size() : end);
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
    auto refuse = [&](const std::string& reason) -> Result<bool> {
      return Failure{"line " + std::to_string(line_number) +
                     " of a batch: " + reason};
    };
    if (end == std::string_view::npos) return refuse("it is cut short");
    if (line.substr(0, kJob.size()) != kJob) return refuse("not a record");
    auto parsed = ParseJobLine(line.substr(kJob.size()), kJobFields);
    if (!parsed) return refuse(parsed.error());
    records->jobs.insert_or_assign(std::move(parsed->first), parsed->second);
  }
  return true;
}

// The body of the batch at the start of `text`, and its writer; nullopt
// when it does not check out (a torn write).
std::optional<std::string_view> CheckedBatch(std::string_view text,
                                             long* writer,
                                             size_t* batch_bytes) {
  if (text.substr(0, kBatch.size()) != kBatch) return std::nullopt;
  const size_t end = text.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view head = text.substr(kBatch.size(), end - kBatch.size());
  std::string_view fields[3];
  for (int i = 0; i < 3; ++i) {
    const size_t space = head.find(' ');
    fields[i] = head.substr(0, space);
    head.remove_prefix(space == std::string_view::npos ? head.size()
                                                       : space + 1);
  }
  const std::optional<int64_t> pid = ParseNumber(fields[0], 0, kMaxPid);
  const std::optional<int64_t> length =
      ParseNumber(fields[1], 0, static_cast<int64_t>(kMaxJobRecordsBytes));
  if (!pid || !length || fields[2].size() != 16 || !head.empty()) {
    return std::nullopt;
  }
  const std::string_view body = text.substr(end + 1);
  if (body.size() < static_cast<uint64_t>(*length)) return std::nullopt;
  const std::string_view checked = body.substr(0, *length);
  if (HashText(Hash(checked)) != fields[2]) return std::nullopt;
  *writer = static_cast<long>(*pid);
  *batch_bytes = end + 1 + checked.size();
  return checked;
}

}  // namespace

int64_t JobRecord::LastActivity() const {
  std::optional<int64_t> last = start_micros;
  if (end && (!last || end->micros > *last)) last = end->micros;
  if (missed_minute) {
    const int64_t missed = *missed_minute * 60000000;
    if (!last || missed > *last) last = missed;
  }
  return last.value_or(0);
}

std::string FormatJobRecords(const JobRecordSet& records) {
  std::string text(kHeader);
  text += kWriter;
  text += std::to_string(records.writer_pid) + "\n";
  for (const auto& [key, record] : records.jobs) {
    AppendJobLine(key, record, &text);
  }
  return text;
}

std::string FormatJobRecordLine(const std::string& key,
                                const JobRecord& record) {
  std::string line;
  AppendJobLine(key, record, &line);
  return line;
}

std::string FormatJobRecordsBatch(const JobRecordSet& records,
                                  const std::vector<std::string>& keys) {
  std::string body;
  for (const std::string& key : keys) {
    auto it = records.jobs.find(key);
    if (it != records.jobs.end()) AppendJobLine(key, it->second, &body);
  }
  std::string batch(kBatch);
  batch += std::to_string(records.writer_pid) + ' ' +
           std::to_string(body.size()) + ' ' + HashText(Hash(body)) + '\n';
  batch += body;
  return batch;
}

Result<JobRecordSet> ParseJobRecords(std::string_view text,
                                     JobRecordsLayout* layout) {
  const size_t total = text.size();
  int field_count = kJobFields;
  if (text.substr(0, kHeader1.size()) == kHeader1) {
    field_count = kJobFields1;
  } else if (text.substr(0, kHeader.size()) != kHeader) {
    return Failure{"it does not start with \"ScheduleHelper state 2\""};
  }
  text.remove_prefix(kHeader.size());
  JobRecordSet records;
  bool writer_seen = false;
  size_t line_number = 1;
  // The records written whole: every line must read. A later version
  // appends batches after them.
  while (!text.empty()) {
    if (writer_seen && field_count == kJobFields &&
        text.substr(0, kJob.size()) != kJob) {
      break;
    }
    ++line_number;
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      return Failure{"line " + std::to_string(line_number) + " is cut short"};
    }
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    auto refuse = [&](const std::string& reason) -> Result<JobRecordSet> {
      return Failure{"line " + std::to_string(line_number) + ": " + reason};
    };
    if (!writer_seen) {
      const std::optional<int64_t> pid =
          line.substr(0, kWriter.size()) == kWriter
              ? ParseNumber(line.substr(kWriter.size()), 0, kMaxPid)
              : std::nullopt;
      if (!pid) return refuse("no writer pid");
      records.writer_pid = static_cast<long>(*pid);
      writer_seen = true;
      continue;
    }
    if (line.substr(0, kJob.size()) != kJob) return refuse("not a record");
    auto parsed = ParseJobLine(line.substr(kJob.size()), field_count);
    if (!parsed) return refuse(parsed.error());
    if (!records.jobs.emplace(std::move(parsed->first), parsed->second)
             .second) {
      return refuse("a key is recorded twice");
    }
  }
  if (!writer_seen) return Failure{"it has no writer pid"};
  JobRecordsLayout found;
  found.compacted_bytes = total - text.size();
  found.appendable = field_count == kJobFields;
  // The batches, up to the first that does not check out: a crash tore it,
  // and nothing after it was ever written by a writer that knew of it.
  while (!text.empty() && found.appendable) {
    long writer = 0;
    size_t bytes = 0;
    const std::optional<std::string_view> body =
        CheckedBatch(text, &writer, &bytes);
    if (!body) break;
    Result<bool> applied = ApplyBatch(*body, &records);
    if (!applied) {
      return Failure{"the batch at byte " +
                     std::to_string(total - text.size()) + ", " +
                     applied.error()};
    }
    records.writer_pid = writer;
    text.remove_prefix(bytes);
    ++found.batches;
  }
  found.trusted_bytes = total - text.size();
  if (layout != nullptr) *layout = found;
  return records;
}

}  // namespace sh
