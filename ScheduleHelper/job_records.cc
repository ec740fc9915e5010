#include "job_records.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/log.h"
#include "platform/path.h"

namespace sh {

std::string JobRecordsPath(const std::string& support_folder) {
  if (support_folder.empty() || support_folder[0] != '/') return "";
  return AppendPathComponent(support_folder, kJobRecordsFileName);
}

Result<std::optional<JobRecordSet>> ReadJobRecords(
    Env* env, const std::string& path,
    const std::function<bool(long writer_pid)>& writer_alive) {
  std::string text;
  if (Status read = env->ReadFile(path, kMaxJobRecordsBytes, &text, nullptr);
      !read) {
    if (!env->FileExists(path)) return std::optional<JobRecordSet>();
    return std::move(read).failure();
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
  appendable_ = false;
  file_bytes_ = compacted_bytes_ = 0;
  if (path.empty()) return;
  std::string text;
  std::string error;
  std::optional<JobRecordSet> found;
  JobRecordsLayout layout;
  if (Status read = env_->ReadFile(path, kMaxJobRecordsBytes, &text, nullptr);
      read) {
    Result<JobRecordSet> parsed = ParseJobRecords(text, &layout);
    if (parsed) {
      found = std::move(*parsed);
    } else {
      error = parsed.error();
    }
  } else if (!env_->FileExists(path)) {
    return;  // no records yet
  } else {
    error = read.error();
  }
  if (!found) {
    env_->Log("error in state file " + QuoteForLog(path) + ": " + error +
              "; it is replaced");
    rewrite_ = true;
    Save(0, nullptr);
    return;
  }
  // Batches go after what is there only when all of it is trusted; a torn
  // tail is written over by the next write whole.
  if (layout.appendable && layout.trusted_bytes == text.size()) {
    appendable_ = true;
    file_bytes_ = text.size();
    compacted_bytes_ = layout.compacted_bytes;
  }
  // The file's starts without an end belong to a helper that is gone,
  // unless this object made them (a lock taken again by the same helper).
  // Said in the file too: from here on its writer is this helper, alive.
  for (auto& [key, record] : found->jobs) {
    if (record.state == JobRunState::kRunning &&
        own_running_.count(record.start_pid) == 0) {
      record.state = JobRunState::kUnknown;
      Changed(key);
    }
  }
  for (auto& [key, record] : records_.jobs) {
    auto it = found->jobs.find(key);
    if (it == found->jobs.end()) {
      found->jobs.emplace(key, record);
      Changed(key);
    } else if (record.LastActivity() >= it->second.LastActivity() &&
               !(record == it->second)) {
      it->second = record;
      Changed(key);
    }
  }
  records_.jobs = std::move(found->jobs);
}

void JobRecords::Started(std::string_view key, int64_t micros, long pid,
                         std::optional<int64_t> due_minute) {
  auto [it, added] = records_.jobs.try_emplace(std::string(key));
  JobRecord& record = it->second;
  record.start_micros = micros;
  record.start_pid = pid > 0 ? pid : 0;
  record.due_minute = due_minute;
  // Without a pid no end can be matched to the start.
  record.state = pid > 0 ? JobRunState::kRunning : JobRunState::kUnknown;
  if (pid > 0) own_running_.insert(pid);
  Changed(it->first);
}

void JobRecords::Ended(std::string_view key, long pid, int64_t micros,
                       int wait_status, int64_t duration_micros) {
  own_running_.erase(pid);
  auto [it, added] = records_.jobs.try_emplace(std::string(key));
  JobRecord& record = it->second;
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
  Changed(it->first);
}

void JobRecords::Missed(std::string_view key, int64_t minute) {
  auto [it, added] = records_.jobs.try_emplace(std::string(key));
  JobRecord& record = it->second;
  if (record.missed_minute && *record.missed_minute >= minute) return;
  record.missed_minute = minute;
  Changed(it->first);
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
    bytes += FormatJobRecordLine(key, record).size();
    by_age.emplace_back(record.LastActivity(), &key);
  }
  if (bytes <= kMaxCompactedJobRecordsBytes) return;
  std::sort(by_age.begin(), by_age.end());
  std::vector<std::string> drop;
  for (const auto& [activity, key] : by_age) {
    if (bytes <= kMaxCompactedJobRecordsBytes) break;
    bytes -= FormatJobRecordLine(*key, records_.jobs.at(*key)).size();
    drop.push_back(*key);
  }
  for (const std::string& key : drop) records_.jobs.erase(key);
}

void JobRecords::WriteFailed(const std::string& error) {
  if (!write_failing_) {
    env_->Log("error in state file " + QuoteForLog(path_) + ": " + error);
  }
  write_failing_ = true;
}

bool JobRecords::Compact(
    int64_t now_micros,
    const std::function<bool(std::string_view)>& in_schedule) {
  Prune(now_micros, in_schedule);
  const std::string text = FormatJobRecords(records_);
  if (Status written = env_->ReplacePrivateFile(path_, text); !written) {
    WriteFailed(written.error());
    return false;
  }
  write_failing_ = false;
  rewrite_ = false;
  changed_.clear();
  appendable_ = true;
  file_bytes_ = compacted_bytes_ = text.size();
  return true;
}

bool JobRecords::Save(
    int64_t now_micros,
    const std::function<bool(std::string_view)>& in_schedule) {
  if (!dirty() || path_.empty()) return true;
  if (rewrite_ || !appendable_) return Compact(now_micros, in_schedule);
  const std::string batch = FormatJobRecordsBatch(
      records_, std::vector<std::string>(changed_.begin(), changed_.end()));
  // The batches never outgrow what was written whole: reading them back
  // costs at most twice that, and the file stays bounded.
  const uint64_t log_bytes = file_bytes_ - compacted_bytes_ + batch.size();
  if (log_bytes > std::max(compacted_bytes_, kMinJobLogBytes)) {
    return Compact(now_micros, in_schedule);
  }
  if (!env_->AppendToFile(path_, file_bytes_, batch)) {
    // Not as this object left it, or the disk refused: written whole, which
    // replaces whatever is there.
    appendable_ = false;
    return Compact(now_micros, in_schedule);
  }
  write_failing_ = false;
  changed_.clear();
  file_bytes_ += batch.size();
  return true;
}

}  // namespace sh
