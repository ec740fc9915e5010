#include "helper_life.h"

#include <cstdlib>

#include "platform/log.h"
#include "platform/processes.h"

namespace sh {
namespace {

std::string Count(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Verdict(const ScheduleLoad& load) {
  switch (load.state) {
    case ScheduleLoad::State::kSchedule:
      return Count(load.schedule->jobs().size(), "job", "jobs");
    case ScheduleLoad::State::kMissing:
      return "none (nothing scheduled)";
    case ScheduleLoad::State::kRefused:
      break;
  }
  return (IsRefusal(load.failure.code) ? "refused: " : "not read: ") +
         load.reason();
}

}  // namespace

std::string LifeRecordPath(const std::string& support_folder) {
  return support_folder + "/" + kLifeRecordName;
}

std::string FormatLifeRecord(const LifeRecord& record) {
  std::string text;
  const std::pair<const char*, const std::optional<LifeEvent>*> events[] = {
      {"start", &record.start}, {"stop", &record.stop}};
  for (const auto& [name, event] : events) {
    if (!*event) continue;
    text += std::string(name) + " " + std::to_string((*event)->micros) + " " +
            (*event)->line + "\n";
  }
  return text;
}

LifeRecord ParseLifeRecord(std::string_view text) {
  LifeRecord record;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const size_t name_end = line.find(' ');
    if (name_end == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, name_end);
    const std::string rest(line.substr(name_end + 1));
    char* after = nullptr;
    const long long micros = strtoll(rest.c_str(), &after, 10);
    if (after == rest.c_str() || *after != ' ') continue;
    LifeEvent event{micros, std::string(after + 1)};
    if (name == "start") record.start = std::move(event);
    if (name == "stop") record.stop = std::move(event);
  }
  return record;
}

std::string StartLine(std::string_view version, long pid,
                      const std::string& support_folder,
                      const TimeSettings& settings, const ScheduleLoad* load) {
  std::string line = "ScheduleHelper " + std::string(version) +
                     " started (pid " + std::to_string(pid) + "): ";
  line += support_folder.empty()
              ? std::string("no support folder")
              : "support folder " + QuoteForLog(support_folder);
  line += ", zone " + QuoteForLog(settings.zone) + " (" +
          EscapeForLog(settings.zone_source, /*quoting=*/false) + ")";
  line += ", LC_TIME " + QuoteForLog(settings.locale) + " (" +
          (settings.locale_source.empty() ? std::string("none set")
                                          : settings.locale_source) +
          ")";
  line += ", schedule: " +
          (load != nullptr ? Verdict(*load) : std::string("not looked for"));
  return line;
}

std::string StopLine(long pid, int signal,
                     const std::vector<std::string>& running) {
  std::string line = "ScheduleHelper (pid " + std::to_string(pid) + ") ";
  line += signal > 0 ? "stopping on " + SignalName(signal) : "stopping";
  if (running.empty()) return line + ": no job left running";
  line += ": " + Count(running.size(), "job", "jobs") + " left running: ";
  for (size_t i = 0; i < running.size() && i < kStopKeys; ++i) {
    if (i > 0) line += ", ";
    line += QuoteForLog(running[i]);
  }
  if (running.size() > kStopKeys) {
    line += " and " + std::to_string(running.size() - kStopKeys) + " more";
  }
  return line;
}

}  // namespace sh
