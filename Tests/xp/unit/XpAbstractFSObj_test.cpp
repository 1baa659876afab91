/*
 * Tests the default behaviour XpAbstractFSObj gives its subclasses. FakeObject reports fixed
 * creation, modification and access dates of 1.0, 2.0 and 3.0, or fails with xperrFileNotFound.
 * The tests check identifier storage, check that the base SetDateTime reports
 * xperrFileNotSupported, and check that the single-date getters pass on GetDateTime's values or
 * give an invalid date when it fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "XpAbstractFSObj.h"

namespace {

// A stand-in object whose dates come from fixed values, or fail.
class FakeObject : public XpAbstractFSObj {
 public:
  explicit FakeObject(bool fails) : fails_(fails) {}
  XpStringT<char> GetVisibleName() const override { return XpStringT<char>("fake"); }
  long long GetSize() const override { return 0; }
  // Null pointers are skipped so that a caller can ask for any one date alone.
  XpErr GetDateTime(XpDateTime* creation, XpDateTime* modified, XpDateTime* access) const override {
    if (fails_) return xperrFileNotFound;
    if (creation != nullptr) *creation = XpDateTime(1.0);
    if (modified != nullptr) *modified = XpDateTime(2.0);
    if (access != nullptr) *access = XpDateTime(3.0);
    return xperrOk;
  }
  bool IsReadOnly() const override { return false; }
  bool IsHidden() const override { return false; }
  bool IsFile() const override { return true; }
  bool IsDir() const override { return false; }

 private:
  bool fails_;
};

TEST(XpAbstractFSObj, IdentifierAndBaseBehaviour) {
  FakeObject object(false);
  // A new object starts with an empty identifier.
  EXPECT_TRUE(object.GetIdentifier().IsEmpty());
  EXPECT_EQ(object.SetIdentifier("/a/b"), xperrOk);
  EXPECT_EQ(std::string(object.GetIdentifier().GetBuffer()), "/a/b");
  XpDateTime date(5.0);
  EXPECT_EQ(object.SetDateTime(&date, nullptr, nullptr), xperrFileNotSupported);
  // Even a call with no dates to set is refused.
  EXPECT_EQ(object.SetDateTime(nullptr, nullptr, nullptr), xperrFileNotSupported);
}

TEST(XpAbstractFSObj, SingleDateGetters) {
  FakeObject object(false);
  EXPECT_DOUBLE_EQ(static_cast<double>(object.GetCreationDateTime()), 1.0);
  EXPECT_DOUBLE_EQ(static_cast<double>(object.GetLastModifiedDateTime()), 2.0);
  EXPECT_DOUBLE_EQ(static_cast<double>(object.GetLastAccessDateTime()), 3.0);
  FakeObject failing(true);
  // When GetDateTime fails, each single getter must give an invalid date rather than a default
  // value.
  const XpDateTime got[] = {failing.GetCreationDateTime(), failing.GetLastModifiedDateTime(),
                            failing.GetLastAccessDateTime()};
  for (const XpDateTime& value : got) EXPECT_FALSE(value.IsValid());
}

}  // namespace
