// Evaluating a tree allocates nothing on the common paths: column texts stay in the reader's
// buffer and comparisons, like, In and arithmetic work on views and numbers.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "expressfixture.h"

namespace {
std::atomic<long> Allocations{0};
}  // namespace

void* operator new(std::size_t Size) {
  Allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(Size == 0 ? 1 : Size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace marlow {
namespace {

TEST(Evaluate, AllocatesNothingPerRow) {
  const char* const Expressions[] = {
      "City=\"Paris\" AND Age > 30",
      "City <> \"Rome\" OR NOT (Age <= 18)",
      "City like \"P%\" AND City like \"%s\" AND City like \"%ar%\"",
      "Age In (1,2,45) AND Age + 1 > 2 AND Age * 2 - 1 < 100 AND -Age < 0",
      "Age / 2 > 1.5 AND a >= 1 AND City > Null",
      "Age",
  };
  testing::TRowFixture Fixture("City,Age,a,b,Note", "Paris,45,1.5,2,x");
  for (const char* Expression : Expressions) {
    TExpressNode* Root = Fixture.Parse(Expression);
    const long Before = Allocations.load();
    bool Passed = true;
    for (int i = 0; i < 1000; ++i) {
      Root->Evaluate();
      Passed = Passed && Root->AsBoolean();
    }
    EXPECT_EQ(Allocations.load() - Before, 0) << Expression;
    EXPECT_TRUE(Passed) << Expression;
  }
}

}  // namespace
}  // namespace marlow
