#include "Report.h"

#include <fstream>
#include <map>

#include "Lanes.h"
#include "report/ReportAssets.h"

namespace fwsim {

using nlohmann::json;

namespace {

// The run as the page's script reads it. Records are arrays, not objects, so
// that a boot of tens of thousands of records stays a few megabytes:
//   [boot, seq, imageLane, modelLane (-1: landmark), kind, depth, text, label, status, data]
// where kind indexes `kinds` and status is a failed status name or 0.
json pageData(const ReportInput &in) {
  const auto &records = *in.records;
  auto lanes = assignLanes(records);

  json j;
  j["title"] = in.title;
  j["description"] = in.description;
  j["source"] = in.source;
  j["passed"] = in.passed;

  json laneList = json::array();
  for (auto &l : lanes.lanes)
    laneList.push_back({{"title", l.title}, {"group", l.group == Lane::Group::Image ? "image" : "model"}});
  j["lanes"] = std::move(laneList);

  std::map<std::string, size_t> kindIndex;
  json kinds = json::array();
  json recs = json::array();
  for (size_t i = 0; i < records.size(); ++i) {
    const auto &r = records[i];
    auto [it, added] = kindIndex.emplace(r.kind, kinds.size());
    if (added) kinds.push_back(r.kind);
    auto status = failedStatus(r);
    auto lane = [](size_t l) { return l == LaneMap::kNone ? json(-1) : json(l); };
    recs.push_back(json::array({r.boot, r.seq, lane(lanes.imageLane[i]), lane(lanes.modelLane[i]), it->second, r.depth,
                                r.text, recordLabel(r), status.empty() ? json(0) : json(status),
                                isFaultOrViolation(r) ? 1 : 0, r.data()}));
  }
  j["kinds"] = std::move(kinds);
  j["records"] = std::move(recs);

  json ex = json::array();
  for (auto &e : in.expectations) ex.push_back({{"text", e.text}, {"failure", e.failure}});
  j["expectations"] = std::move(ex);
  j["violations"] = in.unexpectedViolations;
  return j;
}

// JSON inside a <script> element: "<" only occurs inside strings, where its
// escape keeps "</script>" and "<!--" out of the page.
std::string scriptSafe(const std::string &text) {
  std::string out;
  out.reserve(text.size() + text.size() / 64);
  for (char c : text) {
    if (c == '<') out += "\\u003c";
    else out += c;
  }
  return out;
}

std::string htmlEscape(const std::string &s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string renderReport(const ReportInput &in) {
  static const std::vector<emu::TraceRecord> none;
  ReportInput copy = in;
  if (!copy.records) copy.records = &none;
  auto data = pageData(copy).dump(-1, ' ', false, json::error_handler_t::replace);

  std::string page;
  page.reserve(data.size() + 64 * 1024);
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  page += "<title>" + htmlEscape(in.title.empty() ? std::string("fwsim boot") : in.title) + " · fwsim report</title>\n";
  page += "<style>\n";
  page += reportCss();
  page += "</style>\n</head>\n<body>\n";
  page += reportBody();
  page += "<script type=\"application/json\" id=\"boot-data\">";
  page += scriptSafe(data);
  page += "</script>\n<script>\n";
  page += reportScript();
  page += "</script>\n</body>\n</html>\n";
  return page;
}

std::string writeReport(const std::string &path, const ReportInput &in) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return "cannot write " + path;
  f << renderReport(in);
  f.close();
  if (!f) return "cannot write " + path;
  return "";
}

}  // namespace fwsim
