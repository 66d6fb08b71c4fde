// Where a trace record sits on a boot's timeline. The report page and the
// Chrome trace export draw the same lanes: one per image instance that caused
// records (the driver images, the platform, the 16-bit and resume paths), and
// one per device or service model (or core service) that handled them. Every
// record shows in both: under who did it and under what it reached.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "emu/Trace.h"

namespace fwsim {

struct Lane {
  enum class Group { Image, Model };
  Group group;
  std::string title;
};

// The lanes of a run and the two lane indices of every record.
struct LaneMap {
  std::vector<Lane> lanes;        // image lanes first (in order of first record), then model lanes (table order)
  std::vector<size_t> imageLane;  // per record
  std::vector<size_t> modelLane;  // per record; kNone for landmarks (scenario steps)
  static constexpr size_t kNone = static_cast<size_t>(-1);
};

LaneMap assignLanes(const std::vector<emu::TraceRecord> &records);

// The title of the model lane of a record: from its kind's area (the part
// before the first dot), e.g. "SMBus · ASF controller" for smbus.execute.
// An area not in the table gets a lane of its own named after it.
std::string modelLaneTitle(const std::string &kind);

// A scenario step: drawn as a landmark across every lane, not in a lane.
bool isLandmark(const emu::TraceRecord &r);
// Marked wherever it shows: an injected fault or a rule violation.
bool isFaultOrViolation(const emu::TraceRecord &r);

// A few words naming a record on its lane: the decoded message of an SMBus
// transaction (with the PET event's meaning), the signature of an ACPI table,
// the name of a variable, the action of a step; else the kind.
std::string recordLabel(const emu::TraceRecord &r);

// The record's status when it has one and it is not EFI_SUCCESS; else "".
std::string failedStatus(const emu::TraceRecord &r);

}  // namespace fwsim
