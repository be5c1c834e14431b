#pragma once
// A fault-injection seam for the tests of out-of-memory paths: while an AllocationLimit is
// alive, every operator new (plain, array and nothrow) of at least `bytes` bytes fails as an
// exhausted heap fails, by throwing std::bad_alloc or returning null. Smaller allocations, and
// everything outside the limit's lifetime, go to malloc as usual. A test binary that uses it
// links tests/support/AllocationLimit.cpp, which replaces the global operators new and delete.

#include <cstddef>

namespace tarquel::testing {

class AllocationLimit {
 public:
  explicit AllocationLimit(std::size_t bytes);
  ~AllocationLimit();
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;

  // The number of allocations refused so far under this limit.
  std::size_t refused() const;

 private:
  std::size_t refusedBefore_;
};

}  // namespace tarquel::testing
