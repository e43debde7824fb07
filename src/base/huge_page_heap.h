#pragma once

namespace tavrino {

/// Grows the C library's heap in one step by a large reservation that the kernel backs
/// with 2 MiB pages where it can, and sends every thread's allocations there.
///
/// A decode touches tens of megabytes of fresh memory before its first picture leaves
/// (the decoder's picture pools and tables, the converted pictures), and a 4K stream a
/// few hundred: with 4 KiB pages every first touch is a page fault, and those faults cost
/// more than decoding the first pictures. A 1080p decode that stops after its first
/// picture faults 14 400 times with small pages and 2 800 with huge ones, most of those
/// left in loading the libraries. The reservation is address space only; memory is used
/// as it is touched, rounded up to whole huge pages.
///
/// Call once, early, before the allocations it should cover. When the C library or the
/// kernel refuses any step, allocation goes on as before.
void reserveHugePageHeap();

}  // namespace tavrino
