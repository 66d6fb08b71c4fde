// The capture file of a run (fwsim run --pcap FILE): every datagram the ASF
// controller sent or received, in a classic pcap file (link type RAW, each
// packet an IPv4 header, a UDP header and the datagram) that tshark and
// Wireshark read. The packets come from the trace: each record that carries a
// "datagram" with its "src", "dst" and "timeUs" (asf.trap, asf.rmcp), in
// trace order, boots one after the other.
#pragma once

#include <string>
#include <vector>

#include "emu/Trace.h"

namespace fwsim {

// Returns an empty string, or why the file could not be written.
std::string writePcap(const std::string &path, const std::vector<emu::TraceRecord> &records);

}  // namespace fwsim
