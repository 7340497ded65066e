#pragma once

// AddressSanitizer keeps freed blocks in a quarantine (256 MiB by default)
// that counts in the process's resident memory, so a test that bounds the
// growth of peak memory must allow for it, and a bound that large hides a
// file of less than a gigabyte held whole in memory. The runtime reads the
// quarantine's size from ASAN_OPTIONS at start only, and it is shared by the
// whole test program: such a case runs again alone, in a child process of
// the test program that has a quarantine of its own size.
//
//   TEST_F(Upload, SparseFileStreams) {
//     if (!testsupport::runsWithQuarantineMiB(16)) return; // ran in a child
//     const long allowance = 64 * 1024 + testsupport::quarantineKiB();
//     ...

namespace testsupport {

// True in the process that runs the case: a build without AddressSanitizer,
// or the child. In the parent it runs the current case in a child with a
// quarantine of `mib` MiB, records the child's failure as this case's, and
// returns false.
bool runsWithQuarantineMiB(unsigned mib);

// The quarantine this process runs with, in KiB: 0 without AddressSanitizer,
// the child's size in a child of runsWithQuarantineMiB(), else the runtime's
// default.
long quarantineKiB();

} // namespace testsupport
