// The benchmark suite's registry. Every case is one piece of work measured
// several ways in the same run: our library, the plain reference that the
// tests use as their oracle, the memory floor (writing the bytes the call
// must write, or for reductions reading the source once), and the libraries
// a user might pick instead. The table at the end prints their ratios.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace nailbench {

enum class Role { kOurs, kReference, kFloor, kPeer };

// One measured way of doing a case's work; body runs once per iteration.
void add(const std::string& case_title, Role role, const std::string& label,
         std::function<void()> body);

// Memory floors: a fill of n bytes, and one read of n bytes.
void write_floor(uint8_t* bytes, size_t n);
void read_floor(const uint8_t* bytes, size_t n);

// Keeps a result alive so the call that made it is not optimised away.
void benchmark_sink(int32_t value);

// Stops the run when a case's two results differ: a ratio is only worth
// printing between calls that produce the same bytes.
void expect_same(const std::string& case_title, const void* ours, const void* reference, size_t n);

// The cases of each file.
void register_transforms();
void register_selection();
void register_session();

}  // namespace nailbench
