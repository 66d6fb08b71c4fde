// The S3 record queue, driven directly: the driver's queue sources run
// in-process against the platform's boot services, root bridge and
// boot-script save service.
#include <cstring>

#include "PlatformTest.h"
#include "S3Queue.h"
#include "emu/Text.h"
#include "lib/SupportLib.h"
#include "models/BootScriptSave.h"
#include "models/CardReader.h"
#include "models/PciRootBridgeIo.h"

namespace {

// Drives the queue functions in-process. The queue head gS3Queue is a global shared by every test
// in the program, so a test calls arrange() before it touches the queue, and TearDown() empties
// the queue again.
class S3QueueTest : public PlatformTest {
 protected:
  // The order matters: the list head has to be linked to itself before anything is queued, and the
  // baseline is taken last so that allocations made during set-up are not counted as records. With
  // withScript false, script stays null and the lookup runs with no boot-script service added.
  void arrange(bool withScript = true) {
    rootBridge = &platform.add<emu::PciRootBridgeIo>();
    if (withScript) script = &platform.add<emu::BootScriptSave>();
    reader = &platform.add<emu::CardReader>();
    ASSERT_EQ(LibInitialize(nullptr, platform.systemTable()), EFI_SUCCESS);
    LibListInit(&gS3Queue);
    S3LocateBootScript(nullptr, platform.systemTable());
    baseline = platform.liveAllocationCount();
  }
  void TearDown() override {
    // A null ForwardLink means the list head was never initialised, so there is nothing to walk.
    // The flush comes before the base TearDown, while the platform the records were allocated from
    // is still up.
    if (gS3Queue.ForwardLink != nullptr) S3FlushQueue(nullptr, nullptr);  // no record left for the next test
    PlatformTest::TearDown();
  }

  EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL *rb() { return rootBridge->protocol(); }
  // The list is circular: the walk ends when it is back at the head, and an empty list, whose head
  // points to itself, gives 0.
  static size_t queued() {
    size_t n = 0;
    for (LIST_ENTRY *l = gS3Queue.ForwardLink; l != &gS3Queue; l = l->ForwardLink) ++n;
    return n;
  }
  // Steps back from the embedded Link to the start of its record. Call it only with a record
  // queued: on an empty list ForwardLink is the head itself, which lies in no record.
  static S3_SCRIPT_RECORD *firstRecord() {
    return reinterpret_cast<S3_SCRIPT_RECORD *>(reinterpret_cast<UINT8 *>(gS3Queue.ForwardLink) -
                                                offsetof(S3_SCRIPT_RECORD, Link));
  }
  uint32_t fn0(uint16_t reg) { return reader->function(0).peek(reg, 4); }
  size_t traced(std::string_view kind) { return platform.trace().ofKind(kind).size(); }

  // Controller function 0 of the card reader (bus 2, device 0).
  static constexpr uint64_t kReg90 = EFI_PCI_ADDRESS(2, 0, 0, 0x90);
  static constexpr uint64_t kRegD0 = EFI_PCI_ADDRESS(2, 0, 0, 0xD0);

  emu::PciRootBridgeIo *rootBridge = nullptr;
  emu::BootScriptSave *script = nullptr;
  emu::CardReader *reader = nullptr;
  // Live allocations after set-up; a count back at this value shows that every record was freed.
  size_t baseline = 0;
};

TEST_F(S3QueueTest, WritesGoOutInOrderAtTheFlushOnly) {
  arrange();
  UINT32 a = 0x00000103;
  UINT32 orValue = 0x80000000, andMask = 0x7FFFFFFF;
  UINT64 mem = 0x1122334455667788ull;
  // One call for each kind of record the queue takes, so the order of the three opcodes in the
  // script shows the order of the calls.
  EXPECT_EQ(S3PciCfgWrite(rb(), EfiPciWidthUint32, kReg90, 1, &a), EFI_SUCCESS);
  EXPECT_EQ(S3PciCfgReadWrite(rb(), EfiPciWidthUint32, kRegD0, &orValue, &andMask), EFI_SUCCESS);
  EXPECT_EQ(S3MemWrite(rb(), EfiPciWidthUint64, 0xFED00000, 1, &mem), EFI_SUCCESS);

  // Made at once, recorded for later.
  EXPECT_EQ(fn0(0x90), 0x103u);
  EXPECT_EQ(fn0(0xD0), 0x80000000u);
  EXPECT_TRUE(script->entries().empty());
  EXPECT_EQ(queued(), 3u);

  S3FlushQueue(nullptr, nullptr);
  ASSERT_EQ(script->entries().size(), 3u);
  EXPECT_EQ(script->entries()[0].opcode, EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE);
  EXPECT_EQ(script->entries()[0].address, kReg90);
  EXPECT_EQ(script->entries()[1].opcode, EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE);
  EXPECT_EQ(script->entries()[2].opcode, EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE);
  EXPECT_EQ(script->entries()[2].address, 0xFED00000u);
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(platform.liveAllocationCount(), baseline);

  // A second signal with nothing queued writes nothing.
  S3FlushQueue(nullptr, nullptr);
  EXPECT_EQ(script->entries().size(), 3u);
}

TEST_F(S3QueueTest, RecordIsACopyOfTheCallersBuffers) {
  arrange();
  UINT32 bars[6] = {0xF0000000, 0, 0, 0, 0, 0};
  UINT32 orValue = 0x00000008, andMask = 0xFFFFFFF7;
  // Six units of 4 bytes make 24 bytes, registers 0x10 to 0x27.
  S3PciCfgWrite(rb(), EfiPciWidthUint32, EFI_PCI_ADDRESS(2, 0, 3, 0x10), 6, bars);
  S3PciCfgReadWrite(rb(), EfiPciWidthUint32, EFI_PCI_ADDRESS(2, 0, 0, 0xF4), &orValue, &andMask);

  // Six 32-bit units: one record whose 24-byte payload follows its fixed part.
  S3_SCRIPT_RECORD *record = firstRecord();
  EXPECT_EQ(record->Signature, 0x52533353u);  // "S3SR"
  EXPECT_EQ(record->Entry.Count, 6u);
  EXPECT_EQ(record->Entry.Buffer, reinterpret_cast<UINT8 *>(record + 1));
  EXPECT_NE(record->Entry.Buffer, static_cast<void *>(bars));

  // The caller reuses its buffers before the flush.
  bars[0] = 0xDEADBEEF;
  orValue = 0xFFFFFFFF;
  andMask = 0;
  S3FlushQueue(nullptr, nullptr);
  ASSERT_EQ(script->entries().size(), 2u);
  EXPECT_EQ(script->entries()[0].count, 6u);
  // Bytes are in little-endian order: 0xF0000000 becomes 00 00 00 f0, and the five zero units that
  // follow are 20 bytes, or 40 hex digits.
  EXPECT_EQ(emu::hexBytes(script->entries()[0].data), "000000f0" + std::string(40, '0'));
  EXPECT_EQ(emu::hexBytes(script->entries()[1].data), "08000000");
  EXPECT_EQ(emu::hexBytes(script->entries()[1].mask), "f7ffffff");
}

TEST_F(S3QueueTest, ReadModifyWriteRecordsMaskAndValueNotTheResult) {
  arrange();
  reader->function(0).poke(0xD0, 4, 0x12345678);
  UINT32 orValue = 0x80000000, andMask = 0x7FFFFFFF;
  // (0x12345678 AND 0x7FFFFFFF) OR 0x80000000 = 0x92345678: only bit 31 changes.
  S3PciCfgReadWrite(rb(), EfiPciWidthUint32, kRegD0, &orValue, &andMask);
  EXPECT_EQ(fn0(0xD0), 0x92345678u);

  // Payload: the 4 bytes of the OR value, then the 4 bytes of the mask.
  S3_SCRIPT_RECORD *record = firstRecord();
  auto *payload = reinterpret_cast<UINT8 *>(record + 1);
  EXPECT_EQ(record->Entry.Data, payload);
  EXPECT_EQ(record->Entry.DataMask, payload + 4);
  EXPECT_EQ(emu::hexBytes(std::span<const uint8_t>(payload, 8)), "00000080ffffff7f");

  // On resume the register is read again: the changed value keeps its bits.
  S3FlushQueue(nullptr, nullptr);
  // A different value stands in the register before the replay. Mask and OR value give (0x00000001
  // AND 0x7FFFFFFF) OR 0x80000000 = 0x80000001, while a record of the result would have put back
  // 0x92345678.
  reader->function(0).poke(0xD0, 4, 0x00000001);
  script->replay();
  EXPECT_EQ(fn0(0xD0), 0x80000001u);
}

struct WidthCase {
  const char *name;
  int op;  // 0 configuration write, 1 memory write, 2 read-modify-write
  // Kept as a plain number because 12 lies one past the last width the protocol defines; it is
  // cast to the enum at the call.
  UINT32 width;
  // Whether the root bridge sees a write although the call returns an error.
  bool writeReachesRootBridge;
};

// The plain writes go to the root bridge first and are refused only when it comes to recording
// them; the read-modify-write is refused before it writes. In both cases the caller gets
// EFI_INVALID_PARAMETER and the queue stays empty.
TEST_F(S3QueueTest, WidthWithoutRecordIsRefused) {
  arrange();
  const WidthCase cases[] = {
      {"configuration write, width 12", 0, 12, true},
      {"memory write, width 12", 1, 12, true},
      {"read-modify-write, FIFO width 4", 2, 4, false},
      {"read-modify-write, width 12", 2, 12, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The trace keeps growing over the cases, so each case compares the counts before and after
    // its own call.
    size_t writesBefore = traced("rootbridge.pci-write") + traced("rootbridge.mem-write");
    // 64 bits each, so that the buffers are large enough for a unit of up to 8 bytes.
    UINT64 value = 0, mask = ~0ull;
    auto width = static_cast<EFI_PCI_ROOT_BRIDGE_IO_PROTOCOL_WIDTH>(c.width);
    EFI_STATUS st = c.op == 0   ? S3PciCfgWrite(rb(), width, kReg90, 1, &value)
                    : c.op == 1 ? S3MemWrite(rb(), width, 0xFED00000, 1, &value)
                                : S3PciCfgReadWrite(rb(), width, kReg90, &value, &mask);
    EXPECT_EQ(st, EFI_INVALID_PARAMETER);
    EXPECT_EQ(queued(), 0u);
    size_t writesAfter = traced("rootbridge.pci-write") + traced("rootbridge.mem-write");
    EXPECT_EQ(writesAfter - writesBefore, c.writeReachesRootBridge ? 1u : 0u);
  }
  EXPECT_EQ(platform.liveAllocationCount(), baseline);
}

TEST_F(S3QueueTest, FailedReadOfReadModifyWriteWritesNothing) {
  arrange();
  reader->function(0).poke(0xD0, 4, 0x00000055);
  // With no value read there is nothing to merge the bits into, so the call has to hand back the
  // read's error before it writes or records. The value 0x55 set above would show a stray write.
  rootBridge->failPciRead(kRegD0, EFI_DEVICE_ERROR);
  UINT32 orValue = 0x80000000, andMask = 0x7FFFFFFF;
  EXPECT_EQ(S3PciCfgReadWrite(rb(), EfiPciWidthUint32, kRegD0, &orValue, &andMask), EFI_DEVICE_ERROR);
  EXPECT_EQ(fn0(0xD0), 0x55u);
  EXPECT_EQ(traced("rootbridge.pci-write"), 0u);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(S3QueueTest, AllocationFailureLeavesTheWriteMadeButUnrecorded) {
  arrange();
  // Armed after arrange(), so the one failure is not used up by set-up and falls on the record's
  // allocation.
  platform.faults().failAllocation(emu::FaultPlan::once(EFI_OUT_OF_RESOURCES));
  UINT32 a = 0x00000003;
  // The write comes before the allocation: an error from this call does not mean that the register
  // is unchanged.
  EXPECT_EQ(S3PciCfgWrite(rb(), EfiPciWidthUint32, kReg90, 1, &a), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fn0(0x90), 3u);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(S3QueueTest, UnknownOpcodeAndMissingServiceAreRefused) {
  arrange(false);
  UINT32 a = 0;
  // Opcode 0 is the boot script's I/O write, a valid script opcode for which the queue makes no
  // record. It is refused on entry, before anything is linked in.
  S3_SCRIPT_ENTRY ioWrite = {.OpCode = 0, .Width = 2, .Address = 0x80, .Count = 1, .Buffer = &a};
  EXPECT_EQ(S3QueueEntry(&ioWrite), EFI_INVALID_PARAMETER);
  EXPECT_EQ(queued(), 0u);
  S3_SCRIPT_ENTRY cfgWrite = {.OpCode = 4, .Width = 2, .Address = kReg90, .Count = 1, .Buffer = &a};
  // Called directly, without going through the queue, to see the status for a missing service;
  // opcode 4, the configuration write, is one the queue does record.
  EXPECT_EQ(S3ReplayEntry(&cfgWrite), EFI_NOT_FOUND);
}

TEST_F(S3QueueTest, WithoutBootScriptServiceRecordsAreDroppedAtTheFlush) {
  arrange(false);
  UINT32 a = 0x00000103;
  S3PciCfgWrite(rb(), EfiPciWidthUint32, kReg90, 1, &a);
  S3PciCfgWrite(rb(), EfiPciWidthUint32, kReg90, 1, &a);
  EXPECT_EQ(fn0(0x90), 0x103u);
  // Records are allocated even when there is no service to take them; they are dropped only at the
  // flush, which has to free them all the same.
  EXPECT_GT(platform.liveAllocationCount(), baseline);
  S3FlushQueue(nullptr, nullptr);
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(platform.liveAllocationCount(), baseline);
  EXPECT_EQ(traced("bootscript.write"), 0u);
}

TEST_F(S3QueueTest, BootScriptErrorsDoNotStopTheFlush) {
  arrange();
  // Two records are queued below because one could not show that the loop goes on after an error.
  // A record that fails is freed and not kept for another flush.
  script->failWrites(EFI_OUT_OF_RESOURCES);
  UINT32 a = 0x00000103;
  S3PciCfgWrite(rb(), EfiPciWidthUint32, kReg90, 1, &a);
  S3PciCfgWrite(rb(), EfiPciWidthUint32, kReg90, 1, &a);
  S3FlushQueue(nullptr, nullptr);
  EXPECT_EQ(traced("bootscript.write"), 2u);  // each record was handed over
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(platform.liveAllocationCount(), baseline);
}

}  // namespace
