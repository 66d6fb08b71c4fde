// Doubly linked list: a head entry, Forward then Back; an empty list's head
// points to itself both ways.
#include "lib/SupportLib.h"

VOID LibListInit(LIST_ENTRY *Head) {
  Head->ForwardLink = Head;
  Head->BackLink = Head;
}

BOOLEAN LibListIsEmpty(CONST LIST_ENTRY *Head) { return Head->ForwardLink == Head; }

VOID LibListInsertTail(LIST_ENTRY *Head, LIST_ENTRY *Entry) {
  LIST_ENTRY *Last = Head->BackLink;
  Entry->ForwardLink = Head;
  Entry->BackLink = Last;
  Last->ForwardLink = Entry;
  Head->BackLink = Entry;
}

// The entry's own links are left as they were.
VOID LibListRemove(LIST_ENTRY *Entry) {
  Entry->BackLink->ForwardLink = Entry->ForwardLink;
  Entry->ForwardLink->BackLink = Entry->BackLink;
}

LIST_ENTRY *LibListFirst(CONST LIST_ENTRY *Head) { return Head->ForwardLink; }

BOOLEAN LibListIsHead(CONST LIST_ENTRY *Head, CONST LIST_ENTRY *Entry) { return Head == Entry; }
