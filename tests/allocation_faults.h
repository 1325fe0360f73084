// Allocations that fail on demand: the test binary replaces the global
// operator new and delete, the aligned forms that the read buffers use
// included, and each thread has a countdown of its own.
#ifndef LINECOUNT_TESTS_ALLOCATION_FAULTS_H_
#define LINECOUNT_TESTS_ALLOCATION_FAULTS_H_

#include <cstdint>

// Makes the nth allocation of this thread from now on fail once, with
// std::bad_alloc (nullptr for the nothrow forms); 0 for none. With
// first_only, it fails only if no other thread's planned failure came
// first since the last ResetFirstAllocationFault.
void FailAllocationAfter(int64_t nth, bool first_only = false);
void ResetFirstAllocationFault();

// Makes every allocation of this thread fail from now on, until bytes have
// been freed by any thread through the plain forms (not the aligned ones).
void FailAllocationsUntilFreed(int64_t bytes);

// Makes every allocation of this thread aligned past the plain forms' own
// alignment (the read buffers') fail from now on.
void FailOverAlignedAllocations();

// Ends every failure planned for this thread.
void StopAllocationFaults();

// How many allocations have failed as planned, in any thread.
int64_t AllocationsFailed();

#endif  // LINECOUNT_TESTS_ALLOCATION_FAULTS_H_
