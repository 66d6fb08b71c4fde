// Two stable traces of one boot, on the host build's shared objects and on the
// .efi files, compared record by record. Only what must differ is set aside:
// where an image was placed and how big it is (the image.load record's base,
// size and kind, and any address inside an image, in data or text), and the
// image.stack records, which only .efi images have (host images run on the
// host's stack), nothing else. Shared by the image-kind differential test and the fuzz corpus replay.
#pragma once

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Json.h"

namespace fwsim_test {

// Every line of a JSON Lines trace, parsed, but the image.stack records.
inline std::vector<nlohmann::json> traceRecords(const std::string &jsonl) {
  std::vector<nlohmann::json> out;
  std::istringstream in(jsonl);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    auto record = nlohmann::json::parse(line);
    if (record["kind"] != "image.stack") out.push_back(std::move(record));
  }
  return out;
}

// The runs are read as stable traces (emu/StableTrace.h): every address is
// already named after what it points into, the same in both runs. What must
// differ between the builds is where an image is placed, how big it is and
// where inside it an address falls: the image.load record loses its base,
// size, kind and text, and "<instance>+0x<offset>" becomes "<in instance>".
class Placement {
 public:
  explicit Placement(const std::vector<nlohmann::json> &records) {
    for (const auto &r : records)
      if (r["kind"] == "image.load" && r["data"].contains("instance") && r["data"]["instance"].is_string())
        instances_.insert(r["data"]["instance"].get<std::string>());
  }
  nlohmann::json normalise(nlohmann::json r) const {
    if (r["kind"] == "image.load") {
      for (const char *k : {"base", "size", "kind"}) r["data"].erase(k);
      r.erase("text");  // repeats the data, with the address and size
    } else if (r.contains("text")) {
      r["text"] = text(r["text"].get<std::string>());
    }
    value(r["data"]);
    return r;
  }

 private:
  std::string text(const std::string &s) const {
    if (s.find("+0x") == std::string::npos) return s;  // most strings name nothing inside an image
    static const std::regex inImage(R"(([A-Za-z0-9_]+(?:\[[a-z]+\])?)\+0x[0-9A-Fa-f]+)");
    std::string out;
    size_t last = 0;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), inImage); it != std::sregex_iterator(); ++it) {
      if (!instances_.count((*it)[1].str())) continue;
      out += s.substr(last, it->position() - last) + "<in " + (*it)[1].str() + ">";
      last = it->position() + it->length();
    }
    return out + s.substr(last);
  }
  void value(nlohmann::json &v) const {
    if (v.is_object() || v.is_array()) {
      for (auto &e : v) value(e);
    } else if (v.is_string()) {
      v = text(v.get<std::string>());
    }
  }
  std::set<std::string> instances_;
};

// Where the two traces part: up to `limit` differing records, then a line for
// differing record counts. Empty when they agree.
inline std::vector<std::string> traceDifferences(const std::vector<nlohmann::json> &so,
                                                 const std::vector<nlohmann::json> &efi, size_t limit = 5) {
  std::vector<std::string> out;
  Placement soPlaces(so), efiPlaces(efi);
  size_t n = std::min(so.size(), efi.size());
  for (size_t i = 0; i < n && out.size() < limit; ++i) {
    auto a = soPlaces.normalise(so[i]), b = efiPlaces.normalise(efi[i]);
    if (a != b) out.push_back("record " + std::to_string(i) + " differs\n  so:  " + a.dump() + "\n  efi: " + b.dump());
  }
  if (so.size() != efi.size())
    out.push_back("so has " + std::to_string(so.size()) + " records, efi " + std::to_string(efi.size()));
  return out;
}

}  // namespace fwsim_test
