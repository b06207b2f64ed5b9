// A Status is a value: a failure never reads as success, and its cause is
// told by the predicates, not by the system's code it is shown with.
#include "engine/status.h"

#include <gtest/gtest.h>

#include "platform/file_services.h"

namespace karve {
namespace {

TEST(StatusTest, AFailureIsNeverOkWhateverItsCode) {
  EXPECT_TRUE(Status::Ok().ok());
  EXPECT_TRUE(Status().ok());
  // Each of these contradicts itself: a failure with code 0, or a named cause of kOk. All must
  // come out as kSystem, since a caller that looks only at ok() would otherwise go on as if the
  // call had worked.
  for (const Status& s : {Status::Failure(0, "f", "a call that set no code"),
                          Status::Named(StatusKind::kOk, "f", "no cause"),
                          Status::Coded(StatusKind::kOk, 0, "f", "no cause")}) {
    SCOPED_TRACE(s.what());
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.kind(), StatusKind::kSystem);
    EXPECT_EQ(s.path(), "f");
  }
}

TEST(StatusTest, TheServicesCodesBecomeCausesOnceAndNamedCausesKeepTheirOwn) {
  struct Row {
    Status status;
    StatusKind kind;
    int code;
  };
  // The three ways to build a failure differ in what they derive. Failure takes a code and finds
  // the kind for it, with kSystem for one such as ErrorIo that has no kind of its own here. Named
  // takes the kind and finds the code. Coded takes both as given, so kChecksum keeps the 7.
  const Row rows[] = {
      {Status::Failure(platform::ErrorFileNotFound(), "f", ""), StatusKind::kNotFound,
       platform::ErrorFileNotFound()},
      {Status::Failure(platform::ErrorNotRegularFile(), "f", ""), StatusKind::kNotRegularFile,
       platform::ErrorNotRegularFile()},
      {Status::Failure(platform::ErrorShortFile(), "f", ""), StatusKind::kShortFile,
       platform::ErrorShortFile()},
      {Status::Failure(platform::ErrorBusy(), "f", ""), StatusKind::kBusy, platform::ErrorBusy()},
      {Status::Failure(platform::ErrorBrokenPipe(), "f", ""), StatusKind::kBrokenPipe,
       platform::ErrorBrokenPipe()},
      {Status::Failure(platform::ErrorReadOnlyMedium(), "f", ""), StatusKind::kReadOnlyMedium,
       platform::ErrorReadOnlyMedium()},
      {Status::Failure(platform::ErrorIo(), "f", ""), StatusKind::kSystem, platform::ErrorIo()},
      // The same code as a non-file on POSIX, and still damaged data.
      {Status::Named(StatusKind::kInvalidData, "f", ""), StatusKind::kInvalidData,
       platform::ErrorInvalidData()},
      {Status::Named(StatusKind::kCancelled, "f", ""), StatusKind::kCancelled,
       platform::ErrorCancelled()},
      {Status::Coded(StatusKind::kChecksum, 7, "f", ""), StatusKind::kChecksum, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.kind));
    EXPECT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.kind(), r.kind);
    EXPECT_EQ(r.status.code(), r.code);
    // Each predicate is compared on every row, so it must be true for its own kind and false for
    // the others. One that looked at the code instead would fail on POSIX, where a non-file and
    // damaged data share a code.
    EXPECT_EQ(r.status.IsNotRegularFile(), r.kind == StatusKind::kNotRegularFile);
    EXPECT_EQ(r.status.IsDamaged(), r.kind == StatusKind::kInvalidData);
    EXPECT_EQ(r.status.IsCancelled(), r.kind == StatusKind::kCancelled);
    EXPECT_EQ(r.status.IsNotFound(), r.kind == StatusKind::kNotFound);
  }
}

TEST(StatusTest, RetoldAndNotedKeepTheCauseCodeAndSite) {
  const Status s = Status::Failure(platform::ErrorShortFile(), "a", "cut", FailureSite::kPartView);
  // Retold puts a new path and text in place of the old, so "cut" is gone; Noted adds to the text
  // after "; ". Kind, code and site pass through both, which lets a caller reword a failure
  // without hiding its cause.
  const Status retold = s.Retold("b", "told again").Noted("more");
  EXPECT_EQ(retold.kind(), StatusKind::kShortFile);
  EXPECT_EQ(retold.code(), platform::ErrorShortFile());
  EXPECT_EQ(retold.site(), FailureSite::kPartView);
  EXPECT_EQ(retold.path(), "b");
  EXPECT_EQ(retold.what(), "told again; more");
  EXPECT_EQ(s.path(), "a");  // the original is as it was
  // With no text to add to, the note stands alone, without a leading "; ".
  EXPECT_EQ(Status::Named(StatusKind::kBusy, "x", "").Noted("held").what(), "held");
}

}  // namespace
}  // namespace karve
