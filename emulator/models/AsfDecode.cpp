/*
 * Turns raw ASF message bytes into a readable line and a JSON object for the trace. decodeAsfWrite
 * picks the message by command and sub-command, and hands the event part of a Push Message or
 * Start Watchdog Timer to petFields, which gets its wording from petMeaning. decodeAsfRead handles
 * the boot options reply. The code tables are constant and searched by lookup, and bytes that fit
 * no known message come back as an "unknown" result with a hex dump instead of an error.
 */
#include "AsfDecode.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace emu {

namespace {

// Only the low byte is printed, so the result is two digits and "h": 5 gives "05h".
std::string hx(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02Xh", v & 0xFF);
  return b;
}

// Returns null for a missing key, which lets petMeaning use a table as a test for whether it knows
// a sensor type. The first match wins.
const char *lookup(const std::vector<std::pair<unsigned, const char *>> &table, unsigned key) {
  for (const auto &[k, name] : table)
    if (k == key) return name;
  return nullptr;
}

// A key without an entry still gives usable text, such as "code 2Ah".
std::string named(const std::vector<std::pair<unsigned, const char *>> &table, unsigned key) {
  const char *n = lookup(table, key);
  return n ? n : "code " + hx(key);
}

// System firmware progress (sensor 0Fh): error codes (offset 00h) and
// progress codes (offsets 01h hang, 02h progress), in event data 2.
const std::vector<std::pair<unsigned, const char *>> kFirmwareErrors = {
    // clang-format off
    {0x00, "unspecified"},
    {0x01, "no system memory installed"},
    {0x02, "no usable system memory"},
    {0x03, "unrecoverable hard-disk/ATAPI/IDE device failure"},
    {0x04, "unrecoverable system-board failure"},
    {0x05, "unrecoverable diskette subsystem failure"},
    {0x06, "unrecoverable hard-disk controller failure"},
    {0x07, "unrecoverable PS/2 or USB keyboard failure"},
    {0x08, "removable boot media not found"},
    {0x09, "unrecoverable video controller failure"},
    {0x0A, "no video device detected"},
    {0x0B, "firmware ROM corruption detected"},
    {0x0C, "CPU voltage mismatch"},
    {0x0D, "CPU speed matching failure"},
    // clang-format on
};

// Serves both the hang and the progress offsets. 15h has no entry and reads "code 15h".
const std::vector<std::pair<unsigned, const char *>> kFirmwareProgress = {
    // clang-format off
    {0x00, "unspecified"},
    {0x01, "memory initialization"},
    {0x02, "hard-disk initialization"},
    {0x03, "secondary processor initialization"},
    {0x04, "user authentication"},
    {0x05, "user-initiated system setup"},
    {0x06, "USB resource configuration"},
    {0x07, "PCI resource configuration"},
    {0x08, "option ROM initialization"},
    {0x09, "video initialization"},
    {0x0A, "cache initialization"},
    {0x0B, "SMBus initialization"},
    {0x0C, "keyboard controller initialization"},
    {0x0D, "embedded or management controller initialization"},
    {0x0E, "docking station attachment"},
    {0x0F, "enabling docking station"},
    {0x10, "docking station ejection"},
    {0x11, "disabling docking station"},
    {0x12, "calling the OS wake-up vector"},
    {0x13, "starting the OS boot process"},
    {0x14, "baseboard initialization"},
    {0x16, "floppy initialization"},
    {0x17, "keyboard test"},
    {0x18, "pointing device test"},
    {0x19, "primary processor initialization"},
    // clang-format on
};

// Keyed by the event offset, with the deassertion bit already removed by petMeaning; the security,
// boot, watchdog and battery tables below work the same way.
const std::vector<std::pair<unsigned, const char *>> kPhysicalSecurity = {
    {0x00, "general chassis intrusion"}, {0x01, "drive bay intrusion"}, {0x02, "I/O card area intrusion"},
    {0x03, "processor area intrusion"},  {0x04, "LAN unplugged"},       {0x05, "unauthorised dock"},
    {0x06, "fan area intrusion"},
};

const std::vector<std::pair<unsigned, const char *>> kPlatformSecurity = {
    // clang-format off
    {0x00, "front-panel lockout violation"},
    {0x01, "pre-boot password violation, user password"},
    {0x02, "pre-boot password violation, setup password"},
    {0x03, "pre-boot password violation, network boot password"},
    {0x04, "other pre-boot password violation"},
    {0x05, "out-of-band password violation"},
    // clang-format on
};

const std::vector<std::pair<unsigned, const char *>> kBootError = {
    {0x00, "no bootable media"},   {0x01, "non-bootable disk"},      {0x02, "no PXE server"},
    {0x03, "invalid boot sector"}, {0x04, "boot selection timeout"},
};

const std::vector<std::pair<unsigned, const char *>> kWatchdog = {
    {0x00, "timer expired"}, {0x01, "hard reset"},      {0x02, "power down"},
    {0x03, "power cycle"},   {0x08, "timer interrupt"},
};

const std::vector<std::pair<unsigned, const char *>> kBattery = {
    {0x00, "battery low"}, {0x01, "battery failed"}, {0x02, "battery presence detected"}};

// Offsets for event type 01h of the analog sensors. Even offsets are "going low", odd ones "going
// high".
const std::vector<std::pair<unsigned, const char *>> kThreshold = {
    // clang-format off
    {0x00, "lower non-critical going low"}, {0x01, "lower non-critical going high"},
    {0x02, "lower critical going low"},     {0x03, "lower critical going high"},
    {0x04, "lower non-recoverable going low"}, {0x05, "lower non-recoverable going high"},
    {0x06, "upper non-critical going low"}, {0x07, "upper non-critical going high"},
    {0x08, "upper critical going low"},     {0x09, "upper critical going high"},
    {0x0A, "upper non-recoverable going low"}, {0x0B, "upper non-recoverable going high"},
    // clang-format on
};

// Offsets for event type 07h of the analog sensors.
const std::vector<std::pair<unsigned, const char *>> kSeverityOffsets = {
    // clang-format off
    {0x00, "transition to OK"},
    {0x01, "transition to non-critical from OK"},
    {0x02, "transition to critical from less severe"},
    {0x03, "transition to non-recoverable from less severe"},
    {0x04, "transition to non-critical from more severe"},
    {0x05, "transition to critical from non-recoverable"},
    {0x06, "transition to non-recoverable"},
    {0x07, "monitor"},
    {0x08, "informational"},
    // clang-format on
};

// Membership here also selects the branch in petMeaning: a sensor type added to this table gets
// the threshold, severity and predictive failure wording.
const std::vector<std::pair<unsigned, const char *>> kAnalogSensors = {
    {0x01, "temperature"}, {0x02, "voltage"}, {0x04, "fan"}, {0x08, "power supply"}};

// Each code has a single bit set, but the lookup compares whole values, so 18h reads "code 18h"
// and not two names.
const std::vector<std::pair<unsigned, const char *>> kSeverity = {
    {0x01, "monitor"},      {0x02, "information"}, {0x04, "OK"},
    {0x08, "non-critical"}, {0x10, "critical"},    {0x20, "non-recoverable"},
};

const std::vector<std::pair<unsigned, const char *>> kSource = {
    {0x68, "ASF 1.0"}, {0x00, "platform firmware"}, {0x48, "OS vendor"}};

// IPMI entity ids that occur in the alerts of this platform.
const std::vector<std::pair<unsigned, const char *>> kEntity = {
    {0x00, "unspecified"},   {0x03, "processor"},       {0x04, "disk or disk bay"},
    {0x07, "system board"},  {0x0B, "add-in card"},     {0x17, "system chassis"},
    {0x20, "memory device"}, {0x22, "system firmware"}, {0x28, "battery"},
};

// Keyed by the low four bits of the state byte. 0Dh has no entry and reads "code 0Dh".
const std::vector<std::pair<unsigned, const char *>> kSystemStates = {
    // clang-format off
    {0x0, "S0/G0 working"}, {0x1, "S1"}, {0x2, "S2"}, {0x3, "S3"}, {0x4, "S4"},
    {0x5, "S5/G2 soft off"}, {0x6, "S4/S5 undetermined"}, {0x7, "G3 mechanical off"},
    {0x8, "S1-S3 undetermined"}, {0x9, "G1 sleeping"}, {0xA, "S5 by override"},
    {0xB, "legacy on"}, {0xC, "legacy off"}, {0xE, "unknown"},
    // clang-format on
};

const std::vector<std::pair<unsigned, const char *>> kSpecialCommands = {
    {0x00, "none"},
    {0x01, "force PXE boot"},
    {0x02, "force hard-drive boot"},
    {0x03, "force hard-drive safe-mode boot"},
    {0x04, "force diagnostic boot"},
    {0x05, "force CD/DVD boot"},
};

// "01 AB FF": upper-case pairs separated by spaces, written in place.
std::string hexList(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Each byte takes two digits plus a space, less the space after the last one: 3 bytes need 8
  // characters. The empty case is separate because 0 * 3 - 1 would wrap to a huge unsigned size.
  // Filling with spaces up front means the loop writes only the digits.
  std::string s(bytes.empty() ? 0 : bytes.size() * 3 - 1, ' ');
  char *out = s.data();
  for (uint8_t b : bytes) {
    out[0] = kDigits[b >> 4];
    out[1] = kDigits[b & 15];
    out += 3;
  }
  return s;
}

// The PET fields shared by Push Message and Start Watchdog Timer, from the
// event sensor type on (`pet` points at it).
nlohmann::json petFields(std::span<const uint8_t> pet, std::string &meaning) {
  nlohmann::json f;
  // The fixed fields take bytes 0 to 8. With fewer the returned JSON stays null, which the caller
  // can detect by the missing "severity" key.
  if (pet.size() < 9) {
    meaning = "incomplete PET fields";
    return f;
  }
  // -1 marks an event data byte that was not sent, which petMeaning can tell apart from a real
  // 00h.
  int ed1 = pet.size() > 9 ? pet[9] : -1;
  int ed2 = pet.size() > 10 ? pet[10] : -1;
  meaning = petMeaning(pet[0], pet[1], pet[2], ed1, ed2);
  f["sensorType"] = pet[0];
  f["eventType"] = pet[1];
  f["offset"] = pet[2];
  f["sourceType"] = pet[3];
  f["source"] = petSourceName(pet[3]);
  f["severityCode"] = pet[4];
  f["severity"] = petSeverityName(pet[4]);
  f["sensorDevice"] = pet[5];
  f["sensorNumber"] = pet[6];
  f["entity"] = pet[7];
  f["entityName"] = named(kEntity, pet[7]);
  f["entityInstance"] = pet[8];
  // Everything after the nine fixed bytes is shown, though only the first two of these bytes
  // affect the meaning. With exactly nine bytes the list is empty.
  f["eventData"] = hexList(pet.subspan(9));
  f["meaning"] = meaning;
  return f;
}

AsfDecoded unknown(uint8_t command, std::span<const uint8_t> data) {
  return {"unknown ASF message (command " + hx(command) + ")",
          {{"message", "unknown"}, {"command", command}, {"data", hexList(data)}}};
}

}  // namespace

std::string petSeverityName(uint8_t severity) { return named(kSeverity, severity); }
std::string petSourceName(uint8_t sourceType) { return named(kSource, sourceType); }
// The upper four bits are ignored, so 15h names the same state as 05h.
std::string systemStateName(uint8_t state) { return named(kSystemStates, state & 0x0F); }

// Builds the wording from sensor type, event type and offset; the event data counts only for
// firmware progress. Sensor 0Fh, event type 6Fh, offset 02h with data 40h 13h gives "firmware
// progress: starting the OS boot process".
std::string petMeaning(uint8_t sensorType, uint8_t eventType, uint8_t offset, int eventData1, int eventData2) {
  // Bit 7 of the offset flags a deassertion and the low seven bits choose the event: 80h is offset
  // 00h, deasserted.
  const bool deassert = (offset & 0x80) != 0;
  const unsigned off = offset & 0x7F;
  std::string m;
  if (sensorType == 0x0F && eventType == 0x6F) {
    // Event data 1 = 40h says event data 2 holds the code.
    bool coded = eventData1 >= 0 && (eventData1 & 0xC0) == 0x40 && eventData2 >= 0;
    // When event data 2 is absent or not marked as a code, the text falls back to "unspecified"
    // and the byte is not looked up.
    if (off == 0x00) m = "firmware error: " + (coded ? named(kFirmwareErrors, eventData2) : std::string("unspecified"));
    else if (off == 0x01)
      m = "firmware hang: " + (coded ? named(kFirmwareProgress, eventData2) : std::string("unspecified"));
    else if (off == 0x02)
      m = "firmware progress: " + (coded ? named(kFirmwareProgress, eventData2) : std::string("unspecified"));
    else m = "firmware progress sensor, offset " + hx(off);
  } else if (sensorType == 0x05 && eventType == 0x6F) {
    m = "physical security: " + named(kPhysicalSecurity, off);
  } else if (sensorType == 0x06 && eventType == 0x6F) {
    m = "platform security: " + named(kPlatformSecurity, off);
  } else if (sensorType == 0x1E && eventType == 0x6F) {
    m = "boot error: " + named(kBootError, off);
  } else if (sensorType == 0x23 && eventType == 0x6F) {
    m = "watchdog 2: " + named(kWatchdog, off);
  } else if (sensorType == 0x29 && eventType == 0x6F) {
    m = named(kBattery, off);
  } else if (const char *sensor = lookup(kAnalogSensors, sensorType)) {
    // Sensor type 01h, event type 01h and offset 09h give "temperature threshold: upper critical
    // going high". `sensor` is non-null in this branch, as its lookup is the condition for
    // entering it.
    if (eventType == 0x01) m = std::string(sensor) + " threshold: " + named(kThreshold, off);
    else if (eventType == 0x07) m = std::string(sensor) + ": " + named(kSeverityOffsets, off);
    else if (eventType == 0x04)
      m = std::string(sensor) + (off == 0x01 ? ": predictive failure asserted" : ": predictive failure deasserted");
    else m = std::string(sensor) + ": event type " + hx(eventType) + " offset " + hx(off);
  } else {
    // The raw codes are kept in the text so that an event without a table entry can still be
    // identified from the trace.
    m = "sensor type " + hx(sensorType) + ", event type " + hx(eventType) + ", offset " + hx(off);
  }
  if (deassert) m += ", deassertion";
  return m;
}

// The first byte is the sub-command and the second the version. A message that matches no case, or
// is too short for its case, leaves the switch and ends as unknown.
AsfDecoded decodeAsfWrite(uint8_t command, std::span<const uint8_t> data) {
  if (data.empty()) return unknown(command, data);
  const uint8_t sub = data[0];
  // -1 stands for a missing version byte; the "version" field is then left out.
  const int version = data.size() > 1 ? data[1] : -1;
  nlohmann::json f = {{"subCommand", sub}};
  if (version >= 0) f["version"] = version;

  // A sub-command has meaning only within its command: 13h is Device Type Poll under command 01h
  // but Start Watchdog Timer under 02h, and 15h is Clear Boot Options under 03h but a Push Message
  // under 04h.
  switch (command) {
    case 0x22:
      if (sub == 0x01) {
        f["message"] = "start-up";
        return {"start-up message", std::move(f)};
      }
      break;
    case 0x01:
      if (sub == 0x18 && data.size() >= 3) {
        f["message"] = "Set System State";
        // The field keeps the whole byte, while the text and the name use only its low four bits.
        f["state"] = data[2];
        f["stateName"] = systemStateName(data[2]);
        return {"Set System State " + std::to_string(data[2] & 0x0F) + " (" + systemStateName(data[2]) + ")",
                std::move(f)};
      }
      if (sub == 0x11 || sub == 0x12 || sub == 0x13) {
        const char *n = sub == 0x11 ? "Get Event Data" : sub == 0x12 ? "Get Event Status" : "Device Type Poll";
        f["message"] = n;
        return {n, std::move(f)};
      }
      break;
    case 0x02:
      if (sub == 0x13 && data.size() >= 4) {
        // Sent low byte first: 2C 01 is 300 seconds.
        unsigned timeout = data[2] | data[3] << 8;
        std::string meaning;
        // The event part starts after sub-command, version and the two timeout bytes. It may be
        // empty or short, and the message is still decoded, with "incomplete PET fields" as its
        // meaning.
        nlohmann::json pet = petFields(data.subspan(4), meaning);
        // data[7] is the fourth byte of the event part, its source type, which tells whose timer
        // is being started. It is read directly here, so the timer is named even when the event
        // part is too short for petFields.
        std::string timer = data.size() > 7 ? (data[7] == 0x00   ? "BIOS/POST"
                                               : data[7] == 0x48 ? "OS"
                                                                 : "source " + hx(data[7]))
                                            : "?";
        f["message"] = "Start Watchdog Timer";
        f["timer"] = timer;
        f["timeout"] = timeout;
        f["pet"] = std::move(pet);
        return {"Start Watchdog Timer " + timer + ", timeout " + std::to_string(timeout) + " s (on expiry: " + meaning +
                    ")",
                std::move(f)};
      }
      if (sub == 0x14) {
        f["message"] = "Stop Watchdog Timer";
        return {"Stop Watchdog Timer", std::move(f)};
      }
      break;
    case 0x03:
      if (sub == 0x15) {
        f["message"] = "Clear Boot Options";
        return {"Clear Boot Options (version " + (version >= 0 ? hx(version) : std::string("missing")) + ")",
                std::move(f)};
      }
      break;
    case 0x04:
      if (sub == 0x15 || sub == 0x16) {
        std::string meaning;
        nlohmann::json pet = petFields(data.subspan(2), meaning);
        f["message"] = "Push Message";
        // The two push sub-commands decode alike and differ only in this flag: true for 15h, false
        // for 16h.
        f["retransmit"] = sub == 0x15;
        std::string text = "Push Message: " + meaning;
        // Severity and source are missing when petFields found too few bytes. They have to be read
        // here, before `pet` is moved into the result.
        if (pet.contains("severity"))
          text += " (" + pet["severity"].get<std::string>() + ", " + pet["source"].get<std::string>() + ")";
        f["pet"] = std::move(pet);
        return {std::move(text), std::move(f)};
      }
      if (sub == 0x11 || sub == 0x12) {
        const char *n = sub == 0x11 ? "Set Alert Configuration" : "Get Alert Configuration";
        f["message"] = n;
        return {n, std::move(f)};
      }
      break;
    default: break;
  }
  return unknown(command, data);
}

// Only command 03h has a decoded reply. The first byte tells the kind of answer, and the length is
// checked only for Return Boot Options, whose fields sit at fixed positions.
AsfDecoded decodeAsfRead(uint8_t command, std::span<const uint8_t> data) {
  if (command != 0x03) return unknown(command, data);
  nlohmann::json f = {{"request", "Get Boot Options"}};
  if (data.empty()) {
    f["message"] = "empty reply";
    return {"Get Boot Options -> empty reply", std::move(f)};
  }
  f["subCommand"] = data[0];
  // The first byte is enough; a version byte after it is not looked at.
  if (data[0] == 0x17) {
    f["message"] = "No Boot Options";
    return {"Get Boot Options -> No Boot Options", std::move(f)};
  }
  if (data[0] != 0x16) {
    f["message"] = "unknown reply";
    return {"Get Boot Options -> unknown reply " + hexList(data), std::move(f)};
  }
  f["message"] = "Return Boot Options";
  // The fields below reach up to data[12]. A shorter reply is marked and reported with its size,
  // without partial fields; bytes beyond the 13th are ignored.
  if (data.size() < 13) {
    f["short"] = true;
    return {"Get Boot Options -> short Return Boot Options (" + std::to_string(data.size()) + " of 13 bytes)",
            std::move(f)};
  }
  // Most significant byte first, unlike the parameter below: 00 00 11 BE gives 4542. The cast
  // keeps a high first byte from being shifted into the sign bit of an int.
  uint32_t iana = static_cast<uint32_t>(data[2]) << 24 | data[3] << 16 | data[4] << 8 | data[5];
  unsigned param = data[7] | data[8] << 8;  // as the firmware reads it: little-endian
  const uint8_t b0 = data[9], b1 = data[10];
  std::string bits;
  // Appends the name of a set bit, with a comma only between names, so the list stays empty when
  // none is set and prints as "none".
  auto add = [&](bool on, const char *name) {
    if (!on) return;
    if (!bits.empty()) bits += ", ";
    bits += name;
  };
  add(b0 & 0x02, "lock power button");
  add(b0 & 0x04, "lock reset buttons");
  add(b0 & 0x20, "lock keyboard");
  add(b0 & 0x40, "lock sleep button");
  add(b1 & 0x08, "user password bypass");
  add(b1 & 0x10, "force progress events");
  add(b1 & 0x80, "configuration data reset");
  // Indexed by bits 5 and 6 of the second option byte, and the mask with 3 keeps the index within
  // the four entries: 40h gives 2, "verbose".
  static const char *kVerbosity[] = {"default", "quiet", "verbose", "screen blank"};
  f["version"] = data[1];
  f["iana"] = iana;
  f["specialCommand"] = data[6];
  f["specialCommandName"] = named(kSpecialCommands, data[6]);
  f["specialCommandParameter"] = param;
  // The raw bytes are kept because set bits without a name above appear nowhere else in the
  // result.
  f["bootOptions"] = hexList(data.subspan(9, 2));
  f["lockPowerButton"] = (b0 & 0x02) != 0;
  f["forceProgressEvents"] = (b1 & 0x10) != 0;
  f["verbosity"] = kVerbosity[(b1 >> 5) & 3];
  f["oemParameters"] = hexList(data.subspan(11, 2));
  // The reply 16 10 00 00 11 BE 01 00 00 02 00 00 00 ends as "v10h, IANA 4542 (ASF), force PXE
  // boot (parameter 0), options [lock power button], verbosity default".
  std::string text = "Get Boot Options -> Return Boot Options v" + hx(data[1]) + ", IANA " + std::to_string(iana) +
                     (iana == 4542 ? " (ASF)" : "") + ", " + named(kSpecialCommands, data[6]) + " (parameter " +
                     std::to_string(param) + "), options [" + (bits.empty() ? "none" : bits) + "], verbosity " +
                     kVerbosity[(b1 >> 5) & 3];
  return {std::move(text), std::move(f)};
}

}  // namespace emu
