#include "job_records.h"

#include <sys/wait.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/log.h"
#include "platform/path.h"

namespace sh {
namespace {

constexpr std::string_view kHeader = "ScheduleHelper state 1\n";
constexpr std::string_view kWriter = "writer ";
constexpr std::string_view kJob = "job ";
constexpr std::string_view kNone = "-";
constexpr int kJobFields = 8;  // after "job ", the last being the key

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
constexpr int64_t kMaxPid = INT32_MAX;

std::string FormatJobLine(const std::string& key, const JobRecord& record) {
  std::string line(kJob);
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
  AppendKey(key, &line);
  line += '\n';
  return line;
}

Result<std::pair<std::string, JobRecord>> ParseJobLine(std::string_view line) {
  std::string_view fields[kJobFields];
  for (int i = 0; i < kJobFields - 1; ++i) {
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) {
      return Failure{"a record has too few fields"};
    }
    fields[i] = line.substr(0, space);
    line.remove_prefix(space + 1);
  }
  fields[kJobFields - 1] = line;
  Result<std::string> key = ParseKey(fields[7]);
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

}  // namespace

std::string JobRecordsPath(const std::string& support_folder) {
  if (support_folder.empty() || support_folder[0] != '/') return "";
  return AppendPathComponent(support_folder, kJobRecordsFileName);
}

int64_t JobRecord::LastActivity() const {
  int64_t last = start_micros.value_or(0);
  if (end && (!start_micros || end->micros > last)) last = end->micros;
  return last;
}

std::string FormatJobRecords(const JobRecordSet& records) {
  std::string text(kHeader);
  text += kWriter;
  text += std::to_string(records.writer_pid) + "\n";
  for (const auto& [key, record] : records.jobs) {
    text += FormatJobLine(key, record);
  }
  return text;
}

Result<JobRecordSet> ParseJobRecords(std::string_view text) {
  if (text.substr(0, kHeader.size()) != kHeader) {
    return Failure{"it does not start with \"ScheduleHelper state 1\""};
  }
  text.remove_prefix(kHeader.size());
  JobRecordSet records;
  bool writer_seen = false;
  size_t line_number = 1;
  while (!text.empty()) {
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
    auto parsed = ParseJobLine(line.substr(kJob.size()));
    if (!parsed) return refuse(parsed.error());
    if (!records.jobs.emplace(std::move(parsed->first), parsed->second)
             .second) {
      return refuse("a key is recorded twice");
    }
  }
  if (!writer_seen) return Failure{"it has no writer pid"};
  return records;
}

Result<std::optional<JobRecordSet>> ReadJobRecords(
    Env* env, const std::string& path,
    const std::function<bool(long writer_pid)>& writer_alive) {
  std::string text;
  std::string error;
  if (!env->ReadFile(path, kMaxJobRecordsBytes, &text, nullptr, &error)) {
    if (!env->FileExists(path)) return std::optional<JobRecordSet>();
    return Failure{error};
  }
  Result<JobRecordSet> records = ParseJobRecords(text);
  if (!records) return Failure{records.error()};
  if (!writer_alive || !writer_alive(records->writer_pid)) {
    for (auto& [key, record] : records->jobs) {
      if (record.state == JobRunState::kRunning) {
        record.state = JobRunState::kUnknown;
      }
    }
  }
  return std::optional<JobRecordSet>(std::move(*records));
}

void JobRecords::Load(const std::string& path) {
  path_ = path;
  loaded_ = true;
  if (path.empty()) return;
  std::string text;
  std::string error;
  std::optional<JobRecordSet> found;
  if (env_->ReadFile(path, kMaxJobRecordsBytes, &text, nullptr, &error)) {
    Result<JobRecordSet> parsed = ParseJobRecords(text);
    if (parsed) {
      found = std::move(*parsed);
    } else {
      error = parsed.error();
    }
  } else if (!env_->FileExists(path)) {
    return;  // no records yet
  }
  if (!found) {
    env_->Log("error in state file " + QuoteForLog(path) + ": " + error +
              "; it is replaced");
    dirty_ = true;
    Save(0, nullptr);
    return;
  }
  // The file's starts without an end belong to a helper that is gone,
  // unless this object made them (a lock taken again by the same helper).
  for (auto& [key, record] : found->jobs) {
    if (record.state == JobRunState::kRunning &&
        own_running_.count(record.start_pid) == 0) {
      record.state = JobRunState::kUnknown;
    }
  }
  for (auto& [key, record] : records_.jobs) {
    auto it = found->jobs.find(key);
    if (it == found->jobs.end()) {
      found->jobs.emplace(key, record);
    } else if (record.LastActivity() >= it->second.LastActivity()) {
      it->second = record;
    }
  }
  records_.jobs = std::move(found->jobs);
}

void JobRecords::Started(std::string_view key, int64_t micros, long pid) {
  JobRecord& record = records_.jobs[std::string(key)];
  record.start_micros = micros;
  record.start_pid = pid > 0 ? pid : 0;
  // Without a pid no end can be matched to the start.
  record.state = pid > 0 ? JobRunState::kRunning : JobRunState::kUnknown;
  if (pid > 0) own_running_.insert(pid);
  dirty_ = true;
}

void JobRecords::Ended(std::string_view key, long pid, int64_t micros,
                       int wait_status, int64_t duration_micros) {
  own_running_.erase(pid);
  JobRecord& record = records_.jobs[std::string(key)];
  JobEnd end;
  end.micros = micros;
  end.pid = pid;
  end.duration_micros = std::max<int64_t>(0, duration_micros);
  if (WIFSIGNALED(wait_status)) {
    end.signal = WTERMSIG(wait_status);
  } else {
    end.exit_status = WEXITSTATUS(wait_status);
  }
  record.end = end;
  // An earlier start's end leaves a later start running.
  if (record.state == JobRunState::kRunning && record.start_pid == pid) {
    record.state = JobRunState::kEnded;
  }
  dirty_ = true;
}

void JobRecords::Prune(
    int64_t now, const std::function<bool(std::string_view)>& in_schedule) {
  if (in_schedule) {
    std::erase_if(records_.jobs, [&](const auto& entry) {
      const JobRecord& record = entry.second;
      return record.state != JobRunState::kRunning &&
             now - record.LastActivity() >= kJobRecordKeepMicros &&
             !in_schedule(entry.first);
    });
  }
  // Bounded whatever the schedule holds: the records idle longest go first.
  uint64_t bytes =
      FormatJobRecords(JobRecordSet{records_.writer_pid, {}}).size();
  std::vector<std::pair<int64_t, const std::string*>> by_age;
  for (const auto& [key, record] : records_.jobs) {
    bytes += FormatJobLine(key, record).size();
    by_age.emplace_back(record.LastActivity(), &key);
  }
  if (bytes <= kMaxJobRecordsBytes) return;
  std::sort(by_age.begin(), by_age.end());
  std::vector<std::string> drop;
  for (const auto& [activity, key] : by_age) {
    if (bytes <= kMaxJobRecordsBytes) break;
    bytes -= FormatJobLine(*key, records_.jobs.at(*key)).size();
    drop.push_back(*key);
  }
  for (const std::string& key : drop) records_.jobs.erase(key);
}

bool JobRecords::Save(
    int64_t now_micros,
    const std::function<bool(std::string_view)>& in_schedule) {
  if (!dirty_ || path_.empty()) return true;
  Prune(now_micros, in_schedule);
  std::string error;
  if (!env_->ReplacePrivateFile(path_, FormatJobRecords(records_), &error)) {
    if (!write_failing_) {
      env_->Log("error in state file " + QuoteForLog(path_) + ": " + error);
    }
    write_failing_ = true;
    return false;
  }
  write_failing_ = false;
  dirty_ = false;
  return true;
}

}  // namespace sh
