// Expected ASF traffic, written out from the driver's documented tables: the
// two status-code maps in search order, and for every catalogue event the
// bytes that go on the bus (SMBus command, byte count, data).
#pragma once

#include <cstdint>

namespace asf_expected {

// Row order is part of the data. A front-to-back search stops at the first hit, so for error code
// 0x01111000 it yields event 44, and the later row for event 45 is never reached that way. Moving
// one of the repeated rows ahead of its twin would change which event the code stands for. The
// three fields tie a reported code to a row of kCatalogue and say whether a failed send is
// remembered.
struct MapRow {
  // A code is only unique together with its type, so the table has to be chosen first. 0x03051002
  // is event 22 when reported as progress but event 41 when reported as an error, and 0x01030006
  // is likewise event 11 or event 36. Searching the wrong table finds a row, just not the right
  // one.
  uint32_t code;
  // Key into kCatalogue, to be matched against Message::eventId and not used as an index:
  // kCatalogue[2] holds event 12. The same number is what "AsfForcePushErrorPET" stores, as 32
  // bits with the least significant byte first, so event 41 is kept as 29 00 00 00.
  uint32_t eventId;
  // True for events 41, 42 and 61 alone; no progress row sets it. When such an error cannot be
  // sent, its id is appended to "AsfForcePushErrorPET" and tried again at ReadyToBoot. With false
  // the alert is simply lost: if events 41 and 29 both fail, the variable ends up holding 41 only.
  // Changing a flag here therefore also changes what the persistence tests should find stored.
  bool persistOnFailure;
};

// Progress codes (type 1), search order.
inline constexpr MapRow kProgressMap[] = {
    // clang-format off
    {0x00051002, 1, false},
    {0x00050001, 2, false},
    {0x00011001, 12, false},
    {0x00040001, 13, false},
    {0x020B0004, 14, false},
    {0x03031003, 21, false},
    {0x00060000, 23, false},
    {0x00011005, 27, false},
    {0x01070004, 3, false},
    {0x00011007, 4, false},
    {0x03051006, 5, false},
    {0x03050007, 6, false},
    {0x02020004, 7, false},
    {0x02011000, 8, false},
    {0x03051000, 9, false},
    {0x01030004, 10, false},
    {0x01030006, 11, false},
    {0x01010004, 15, false},
    {0x010D0000, 16, false},
    {0x010E0000, 17, false},
    {0x010E0004, 18, false},
    {0x010E0001, 19, false},
    {0x010E0002, 20, false},
    {0x03051002, 22, false},
    {0x01080004, 24, false},
    {0x01011001, 25, false},
    {0x01021000, 26, false},
    {0x010F0003, 59, false},
    {0x92009840, 62, false},
    {0x92009841, 63, false},
    {0x92009842, 64, false},
    {0x92009843, 65, false},
    // clang-format on
};

// Error codes (type 2), search order. Rows 28-32 repeat earlier codes.
inline constexpr MapRow kErrorMap[] = {
    // clang-format off
    {0x00051009, 28, false},
    {0x0005100A, 29, false},
    {0x00060004, 31, false},
    {0x03031000, 38, false},
    {0x00061000, 61, true},
    {0x01070003, 30, false},
    {0x01080006, 32, false},
    {0x01070006, 33, false},
    {0x01010003, 34, false},
    {0x01080003, 35, false},
    {0x01030006, 36, false},
    {0x01030003, 37, false},
    {0x0001100E, 39, false},
    {0x0001100F, 40, false},
    {0x03051001, 43, false},
    {0x03051002, 41, true},
    {0x03051003, 42, true},
    {0x01111000, 44, false},
    {0x01111001, 46, false},
    {0x01111002, 48, false},
    {0x01121000, 50, false},
    {0x01121001, 51, false},
    {0x01121002, 52, false},
    {0x01101000, 53, false},
    {0x01101001, 54, false},
    {0x01101002, 55, false},
    {0x010F1000, 58, false},
    {0x01111000, 45, false},
    {0x01111001, 47, false},
    {0x01111002, 49, false},
    {0x01101002, 56, false},
    {0x010F1000, 57, false},
    {0x01131000, 60, false},
    // clang-format on
};

// One expected SMBus write, kept as text so that a row can be read next to a bus trace. Ids 62 to
// 65 are Set System State messages with command 01; the other rows are Push Messages with command
// 04. The deferred-alert tests carry their own copies of rows 28, 29, 41 and 61, so an edit to one
// of those rows has to be made there as well.
struct Message {
  // Each id from 1 to 65 occurs once here and once across the two maps together, so a map row
  // leads to exactly one message. A new event needs a row in both places, and a duplicate id would
  // make the lookup depend on catalogue order.
  uint32_t eventId;
  // The second number counts the bytes after it and must follow any change to the data: 0D stands
  // for 13 bytes, 10 for 16 and 0B for 11. No PEC byte is listed. In Push Messages the third data
  // byte is the sensor type and the fifth the event offset, whose top bit marks a deassertion:
  // events 1 and 2 differ only in 02 against 82 there.
  const char *bus;      // command, byte count, data bytes (hex)
  // Matches the start of the description, not a whole trace record. For event 29 the trace goes on
  // after this text with "(critical, ASF 1.0)", so a comparison should search for the text inside
  // the record. In the Set System State rows the state shown is the last data byte, for example 03
  // in event 63.
  const char *meaning;  // how the decoded trace reads it
};

// Catalogue order.
inline constexpr Message kCatalogue[] = {
    // clang-format off
    {1, "04 0D 15 10 0F 6F 02 68 01 FF 00 20 00 40 01", "firmware progress: memory initialization"},
    {2, "04 0D 15 10 0F 6F 82 68 01 FF 00 20 00 40 01", "firmware progress: memory initialization, deassertion"},
    {12, "04 0D 15 10 0F 6F 02 68 01 FF 00 03 00 40 0A", "firmware progress: cache initialization"},
    {13, "04 0D 15 10 0F 6F 82 68 01 FF 00 03 00 40 0A", "firmware progress: cache initialization, deassertion"},
    {14, "04 0D 15 10 0F 6F 02 68 01 FF 00 07 00 40 0B", "firmware progress: SMBus initialization"},
    {21, "04 0D 15 10 0F 6F 02 68 01 FF 00 00 00 40 12", "firmware progress: calling the OS wake-up vector"},
    {23, "04 0D 15 10 0F 6F 02 68 01 FF 00 22 00 40 14", "firmware progress: baseboard initialization"},
    {27, "04 0D 15 10 0F 6F 02 68 01 FF 00 03 00 40 19", "firmware progress: primary processor initialization"},
    {28, "04 10 15 10 0F 6F 00 68 10 FF 00 20 00 40 01 00 00 00", "firmware error: no system memory installed"},
    {29, "04 10 15 10 0F 6F 00 68 10 FF 00 20 00 40 02 00 00 00", "firmware error: no usable system memory"},
    {31, "04 10 15 10 0F 6F 00 68 10 FF 00 07 00 40 04 00 00 00", "firmware error: unrecoverable system-board failure"},
    {38, "04 10 15 10 0F 6F 00 68 10 FF 00 07 00 40 0B 00 00 00", "firmware error: firmware ROM corruption detected"},
    {61, "04 10 15 10 05 6F 00 68 08 FF 00 17 00 63 68 61 73 73", "physical security: general chassis intrusion"},
    {3, "04 0D 15 10 0F 6F 02 68 01 FF 00 04 00 40 02", "firmware progress: hard-disk initialization"},
    {4, "04 0D 15 10 0F 6F 02 68 01 FF 00 03 00 40 03", "firmware progress: secondary processor initialization"},
    {5, "04 0D 15 10 0F 6F 02 68 01 FF 00 22 00 40 04", "firmware progress: user authentication"},
    {6, "04 0D 15 10 0F 6F 02 68 01 FF 00 22 00 40 05", "firmware progress: user-initiated system setup"},
    {7, "04 0D 15 10 0F 6F 02 68 01 FF 00 22 00 40 06", "firmware progress: USB resource configuration"},
    {8, "04 0D 15 10 0F 6F 02 68 01 FF 00 22 00 40 07", "firmware progress: PCI resource configuration"},
    {9, "04 0D 15 10 0F 6F 02 68 01 FF 00 0B 00 40 08", "firmware progress: option ROM initialization"},
    {10, "04 0D 15 10 0F 6F 02 68 01 FF 00 22 00 40 09", "firmware progress: video initialization"},
    {11, "04 0D 15 10 0F 6F 82 68 01 FF 00 22 00 40 09", "firmware progress: video initialization, deassertion"},
    {15, "04 0D 15 10 0F 6F 02 68 01 FF 00 07 00 40 0C", "firmware progress: keyboard controller initialization"},
    {16, "04 0D 15 10 0F 6F 02 68 01 FF 00 07 00 40 0D", "firmware progress: embedded or management controller initialization"},
    {17, "04 0D 15 10 0F 6F 02 68 01 FF 00 07 00 40 0E", "firmware progress: docking station attachment"},
    {18, "04 0D 15 10 0F 6F 02 68 01 FF 00 07 00 40 0F", "firmware progress: enabling docking station"},
    {19, "04 0D 15 10 0F 6F 02 68 01 FF 00 07 00 40 10", "firmware progress: docking station ejection"},
    {20, "04 0D 15 10 0F 6F 02 68 01 FF 00 07 00 40 11", "firmware progress: disabling docking station"},
    {22, "04 0D 15 10 0F 6F 02 68 01 FF 00 00 00 40 13", "firmware progress: starting the OS boot process"},
    {24, "04 0D 15 10 0F 6F 02 68 01 FF 00 07 00 40 16", "firmware progress: floppy initialization"},
    {25, "04 0D 15 10 0F 6F 02 68 01 FF 00 07 00 40 17", "firmware progress: keyboard test"},
    {26, "04 0D 15 10 0F 6F 02 68 01 FF 00 07 00 40 18", "firmware progress: pointing device test"},
    {30, "04 10 15 10 0F 6F 00 68 10 FF 00 00 00 40 03 00 00 00", "firmware error: unrecoverable hard-disk/ATAPI/IDE device failure"},
    {32, "04 10 15 10 0F 6F 00 68 10 FF 00 04 00 40 05 00 00 00", "firmware error: unrecoverable diskette subsystem failure"},
    {33, "04 10 15 10 0F 6F 00 68 10 FF 00 00 00 40 06 00 00 00", "firmware error: unrecoverable hard-disk controller failure"},
    {34, "04 10 15 10 0F 6F 00 68 10 FF 00 00 00 40 07 6B 62 64", "firmware error: unrecoverable PS/2 or USB keyboard failure"},
    {35, "04 10 15 10 0F 6F 00 68 10 FF 00 04 00 40 08 00 00 00", "firmware error: removable boot media not found"},
    {36, "04 10 15 10 0F 6F 00 68 10 FF 00 00 00 40 09 00 00 00", "firmware error: unrecoverable video controller failure"},
    {37, "04 10 15 10 0F 6F 00 68 10 FF 00 00 00 40 0A 00 00 00", "firmware error: no video device detected"},
    {39, "04 10 15 10 0F 6F 00 68 10 FF 00 03 00 40 0C 00 00 00", "firmware error: CPU voltage mismatch"},
    {40, "04 10 15 10 0F 6F 00 68 10 FF 00 03 00 40 0D 00 00 00", "firmware error: CPU speed matching failure"},
    {41, "04 10 15 10 06 6F 01 00 08 FF 00 22 00 70 61 73 73 77", "platform security: pre-boot password violation, user password"},
    {42, "04 10 15 10 06 6F 04 00 08 FF 00 22 00 70 61 73 73 77", "platform security: other pre-boot password violation"},
    {43, "04 10 15 10 1E 6F 00 68 10 FF 00 00 00 40 00 00 00 00", "boot error: no bootable media"},
    {44, "04 10 15 10 01 07 02 68 20 FF 00 07 00 78 48 4F 54 20", "temperature: transition to critical from less severe"},
    {45, "04 0B 15 10 01 07 01 68 08 FF 00 07 00", "temperature: transition to non-critical from OK"},
    {46, "04 10 15 10 01 01 09 68 20 FF 00 07 00 78 48 4F 54 20", "temperature threshold: upper critical going high"},
    {47, "04 0B 15 10 01 01 07 68 08 FF 00 07 00", "temperature threshold: upper non-critical going high"},
    {48, "04 10 15 10 01 01 02 68 20 FF 00 07 00 00 00 00 00 00", "temperature threshold: lower critical going low"},
    {49, "04 0B 15 10 01 01 00 68 08 FF 00 07 00", "temperature threshold: lower non-critical going low"},
    {50, "04 10 15 10 02 07 02 68 20 FF 00 03 00 78 56 4F 4C 54", "voltage: transition to critical from less severe"},
    {51, "04 10 15 10 02 01 09 68 20 FF 00 03 00 78 56 4F 4C 54", "voltage threshold: upper critical going high"},
    {52, "04 10 15 10 02 01 02 68 20 FF 00 03 00 78 56 4F 4C 54", "voltage threshold: lower critical going low"},
    {53, "04 10 15 10 04 07 02 68 20 FF 00 07 00 78 46 41 4E 20", "fan: transition to critical from less severe"},
    {54, "04 10 15 10 04 04 01 68 20 FF 00 07 00 78 46 41 4E 20", "fan: predictive failure asserted"},
    {55, "04 10 15 10 04 01 02 68 20 FF 00 07 00 78 46 41 4E 20", "fan threshold: lower critical going low"},
    {56, "04 0B 15 10 04 01 00 68 08 FF 00 07 00", "fan threshold: lower non-critical going low"},
    {57, "04 0B 15 10 29 6F 00 68 08 FF 00 28 00", "battery low"},
    {58, "04 10 15 10 29 6F 01 68 10 FF 00 28 00 00 00 00 00 00", "battery failed"},
    {59, "04 0B 15 10 29 6F 02 68 01 FF 00 28 00", "battery presence detected"},
    {60, "04 10 15 10 08 07 01 68 20 FF 00 07 00 78 50 57 52 21", "power supply: transition to non-critical from OK"},
    {62, "01 03 18 10 00", "Set System State, state 00h"},
    {63, "01 03 18 10 03", "Set System State, state 03h"},
    {64, "01 03 18 10 04", "Set System State, state 04h"},
    {65, "01 03 18 10 05", "Set System State, state 05h"},
    // clang-format on
};

}  // namespace asf_expected
