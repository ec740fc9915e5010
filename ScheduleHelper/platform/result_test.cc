#include "platform/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace sh {
namespace {

Result<int> Half(int n) {
  if (n % 2 != 0) return Failure{std::to_string(n) + " is odd"};
  return n / 2;
}

Status Remove(bool present) {
  if (!present) return Failure{"nothing there", FailureCode::kNotFound};
  return {};
}

// A layer's own failure type: a code of its own and a reason built from it.
struct LayerFailure {
  int code = 0;
  std::string detail;
  std::string Reason() const { return "layer " + detail; }
};

TEST(ResultTest, ValueOrReasonNeverBothNeverNeither) {
  const Result<int> half = Half(8);
  ASSERT_TRUE(half.ok());
  EXPECT_EQ(*half, 4);
  EXPECT_EQ(half.error(), "");

  const Result<int> odd = Half(3);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error(), "3 is odd");
  EXPECT_EQ(odd.code(), FailureCode::kFailed);  // the default kind
}

TEST(ResultTest, AnEmptyReasonIsFilledIn) {
  const Result<int> r = Failure{""};
  EXPECT_EQ(r.error(), "unknown error");
  const Status s = Failure{"", FailureCode::kIOError};
  EXPECT_EQ(s.error(), "unknown error");
  EXPECT_EQ(s.code(), FailureCode::kIOError);
}

TEST(ResultTest, FailureCarriesItsCodeAndIsHandedOn) {
  auto twice = [](bool present) -> Result<std::string> {
    Status removed = Remove(present);
    if (!removed) return std::move(removed).failure();
    return std::string("removed");
  };
  const Result<std::string> gone = twice(false);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.code(), FailureCode::kNotFound);
  EXPECT_EQ(gone.failure().reason, "nothing there");
  EXPECT_EQ(*twice(true), "removed");
}

TEST(ResultTest, StatusIsOkByDefault) {
  const Status ok = Status::Ok();
  EXPECT_TRUE(ok.ok());
  EXPECT_TRUE(static_cast<bool>(Remove(true)));
  EXPECT_EQ(Remove(true).error(), "");
  EXPECT_FALSE(Remove(false));
}

TEST(ResultTest, MoveOnlyValues) {
  Result<std::unique_ptr<int>> r = std::make_unique<int>(7);
  ASSERT_TRUE(r.ok());
  std::unique_ptr<int> taken = std::move(r).value();
  EXPECT_EQ(*taken, 7);
}

TEST(ResultTest, ALayersOwnFailureKeepsItsCodeAndWords) {
  const Result<int, LayerFailure> r = LayerFailure{3, "broke"};
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.code(), 3);
  EXPECT_EQ(r.error(), "layer broke");
  const Result<void, LayerFailure> s = LayerFailure{4, "stopped"};
  EXPECT_EQ(s.code(), 4);
  EXPECT_EQ(s.error(), "layer stopped");
  EXPECT_TRUE((Result<void, LayerFailure>::Ok().ok()));
}

}  // namespace
}  // namespace sh
