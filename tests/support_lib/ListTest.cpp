// Doubly linked list functions.
#include "FakeFirmware.h"

namespace {

// Follows ForwardLink only, so a broken BackLink goes unnoticed here and the tests check those
// links separately. The loop ends only on reaching the head again, so the forward links must form
// a ring.
std::vector<LIST_ENTRY *> walk(LIST_ENTRY *head) {
  std::vector<LIST_ENTRY *> out;
  for (LIST_ENTRY *e = LibListFirst(head); !LibListIsHead(head, e); e = e->ForwardLink) out.push_back(e);
  return out;
}

TEST(LibList, InitMakesAnEmptyList) {
  // Null links at the start show that LibListInit sets both of them itself.
  LIST_ENTRY head{nullptr, nullptr};
  LibListInit(&head);
  EXPECT_EQ(head.ForwardLink, &head);
  EXPECT_EQ(head.BackLink, &head);
  EXPECT_TRUE(LibListIsEmpty(&head));
  EXPECT_TRUE(LibListIsHead(&head, LibListFirst(&head)));
}

TEST(LibList, InsertTailKeepsInsertionOrderBothWays) {
  LIST_ENTRY head, a, b, c;
  LibListInit(&head);
  LibListInsertTail(&head, &a);
  EXPECT_FALSE(LibListIsEmpty(&head));
  LibListInsertTail(&head, &b);
  LibListInsertTail(&head, &c);
  EXPECT_EQ(walk(&head), (std::vector<LIST_ENTRY *>{&a, &b, &c}));
  EXPECT_EQ(head.BackLink, &c);
  EXPECT_EQ(c.BackLink, &b);
  EXPECT_EQ(b.BackLink, &a);
  EXPECT_EQ(a.BackLink, &head);
  EXPECT_FALSE(LibListIsHead(&head, &a));
}

TEST(LibList, RemoveJoinsNeighboursAndLeavesTheEntrysLinks) {
  struct Case {
    const char *name;
    int removed;  // index of a, b, c
    std::vector<int> left;
  } cases[] = {{"first", 0, {1, 2}}, {"middle", 1, {0, 2}}, {"last", 2, {0, 1}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LIST_ENTRY head, e[3];
    LibListInit(&head);
    for (auto &x : e) LibListInsertTail(&head, &x);
    // The links have to be copied before the removal to be compared afterwards. In the "middle"
    // case the copy points at e[2] and e[0]: the walk then skips e[1], yet e[1] still points at
    // both.
    LIST_ENTRY before = e[c.removed];
    LibListRemove(&e[c.removed]);
    std::vector<LIST_ENTRY *> expected;
    for (int i : c.left) expected.push_back(&e[i]);
    EXPECT_EQ(walk(&head), expected);
    EXPECT_EQ(head.BackLink, expected.back());  // backward links consistent
    EXPECT_EQ(e[c.removed].ForwardLink, before.ForwardLink);
    EXPECT_EQ(e[c.removed].BackLink, before.BackLink);
  }
}

TEST(LibList, RemovingTheOnlyEntryEmptiesTheList) {
  LIST_ENTRY head, a;
  LibListInit(&head);
  LibListInsertTail(&head, &a);
  LibListRemove(&a);
  EXPECT_TRUE(LibListIsEmpty(&head));
  // The emptiness check alone need not cover the backward link, so it is checked on its own.
  EXPECT_EQ(head.BackLink, &head);
}

}  // namespace
