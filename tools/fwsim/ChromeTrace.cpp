/*
 * Writes a run's trace records as Chrome trace-event JSON, using a record's position as its
 * microsecond timestamp. assignLanes first decides which lanes exist and where records go; the
 * lanes are named in metadata events, then one pass over the records writes landmarks, boot marks,
 * record slices and entry-point slices as it meets them. That pass also gathers runs of activity
 * per image, which are written at the end. Events go through emit, whose calls share one flag to
 * place the commas.
 */
#include "ChromeTrace.h"

#include <map>

#include "Lanes.h"

namespace fwsim {

using nlohmann::json;

namespace {

constexpr int kPid = 1;

// Thread ids start at 1: some viewers treat 0 as "no thread".
int tidOf(size_t lane) { return static_cast<int>(lane) + 1; }

// A zero depth and null or empty data are left out, so a viewer shows only arguments that say
// something.
json recordArgs(const emu::TraceRecord &r) {
  json a = {{"boot", r.boot}, {"seq", r.seq}, {"image", r.image}, {"kind", r.kind}, {"text", r.text}};
  if (r.depth) a["depth"] = r.depth;
  if (!r.data().is_null() && !r.data().empty()) a["data"] = r.data();
  return a;
}

void emit(std::ostream &out, bool &first, const json &event) {
  // The separator goes before the event, so the array never ends in a comma. Invalid UTF-8 in a
  // record is replaced instead of making dump throw.
  out << (first ? "\n" : ",\n") << event.dump(-1, ' ', false, json::error_handler_t::replace);
  first = false;
}

}  // namespace

void writeChromeTrace(std::ostream &out, const std::vector<emu::TraceRecord> &records, const std::string &title) {
  auto lanes = assignLanes(records);
  out << "{\"displayTimeUnit\":\"ns\",\"otherData\":"
      << json({{"title", title},
               {"generator", "fwsim"},
               {"time", "1 us = one record: timestamps are positions in the run, not time"}})
             .dump(-1, ' ', false, json::error_handler_t::replace)
      << ",\"traceEvents\":[";
  bool first = true;

  emit(out, first,
       {{"ph", "M"},
        {"name", "process_name"},
        {"pid", kPid},
        {"args", {{"name", title.empty() ? "fwsim run" : title}}}});
  for (size_t k = 0; k < lanes.lanes.size(); ++k) {
    const auto &l = lanes.lanes[k];
    std::string name = (l.group == Lane::Group::Image ? "image: " : "") + l.title;
    emit(out, first,
         {{"ph", "M"}, {"name", "thread_name"}, {"pid", kPid}, {"tid", tidOf(k)}, {"args", {{"name", name}}}});
    emit(out, first,
         {{"ph", "M"}, {"name", "thread_sort_index"}, {"pid", kPid}, {"tid", tidOf(k)}, {"args", {{"sort_index", k}}}});
  }

  // Image lanes: runs of consecutive records by one image. A run ends at its
  // image's entry-point boundaries so that runs nest inside entry points.
  struct Run {
    // Both first and last are inclusive record indices.
    size_t lane, first, last, count;
    // Set for entry-point boundaries; a closed run is never extended.
    bool closed;
  };
  std::vector<Run> runs;
  // Start indices of entry points not yet left. The boot is part of the key so that an exit cannot
  // pair with a start from an earlier boot.
  std::map<std::pair<uint32_t, std::string>, size_t> openEntries;
  std::map<std::string, size_t> imageLaneByTitle;
  for (size_t k = 0; k < lanes.lanes.size(); ++k)
    if (lanes.lanes[k].group == Lane::Group::Image) imageLaneByTitle[lanes.lanes[k].title] = k;

  for (size_t i = 0; i < records.size(); ++i) {
    const auto &r = records[i];
    const auto ts = static_cast<uint64_t>(i);
    if (isLandmark(r)) {
      emit(out, first,
           {{"ph", "i"},
            {"s", "g"},
            {"name", r.text},
            {"cat", "scenario"},
            {"pid", kPid},
            {"tid", 0},
            {"ts", ts},
            {"args", recordArgs(r)}});
      continue;
    }
    if (i > 0 && r.boot != records[i - 1].boot)
      emit(out, first,
           {{"ph", "i"},
            {"s", "g"},
            {"name", "boot " + std::to_string(r.boot)},
            {"cat", "boot"},
            {"pid", kPid},
            {"tid", 0},
            {"ts", ts}});

    emit(out, first,
         {{"ph", "X"},
          {"name", recordLabel(r)},
          {"cat", r.kind},
          {"pid", kPid},
          {"tid", tidOf(lanes.modelLane[i])},
          {"ts", ts},
          {"dur", 1},
          {"args", recordArgs(r)}});

    const size_t lane = lanes.imageLane[i];
    bool boundary = r.kind == "image.start" || r.kind == "image.exit";
    // A landmark never reaches this point but still uses up an index, so last + 1 == i fails after
    // one and the next record opens a new run.
    if (!boundary && !runs.empty() && !runs.back().closed && runs.back().lane == lane && runs.back().last + 1 == i) {
      runs.back().last = i;
      ++runs.back().count;
    } else {
      runs.push_back({lane, i, i, 1, boundary});  // an entry-point boundary is a run of its own
    }

    if (r.data().is_object() && r.data().contains("instance") && r.data()["instance"].is_string()) {
      auto instance = r.data()["instance"].get<std::string>();
      auto key = std::make_pair(r.boot, instance);
      if (r.kind == "image.start") openEntries[key] = i;
      // An exit without a recorded start draws nothing, and neither does a start whose exit never
      // comes.
      if (r.kind == "image.exit" && openEntries.count(key) && imageLaneByTitle.count(instance)) {
        auto start = openEntries[key];
        // Both boundary records are included: a start at record 10 and an exit at 25 give ts 10
        // and dur 16.
        emit(out, first,
             {{"ph", "X"},
              {"name", instance + " entry point"},
              {"cat", "image.entry"},
              {"pid", kPid},
              {"tid", tidOf(imageLaneByTitle[instance])},
              {"ts", start},
              {"dur", i - start + 1},
              {"args", {{"status", r.data().value("status", std::string())}}}});
        openEntries.erase(key);
      }
    }
  }
  // Written last, since a run's end is known only once later records have been seen.
  for (auto &run : runs) {
    const auto &a = records[run.first], &b = records[run.last];
    emit(out, first,
         {{"ph", "X"},
          {"name", lanes.lanes[run.lane].title},
          {"cat", "image.activity"},
          {"pid", kPid},
          {"tid", tidOf(run.lane)},
          {"ts", run.first},
          {"dur", run.last - run.first + 1},
          {"args", {{"records", run.count}, {"first", a.kind + ": " + a.text}, {"last", b.kind + ": " + b.text}}}});
  }
  out << "\n]}\n";
}

}  // namespace fwsim
