#include "Errors.h"

#include <gtest/gtest.h>

#include <ios>
#include <system_error>

using namespace Mossquill::Core;

namespace {

template <typename Throw>
std::exception_ptr Capture(Throw action) {
  try {
    action();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace

TEST(ErrorsTests, DescribesKindCodeAndMessage) {
  struct Case {
    std::exception_ptr Error;
    std::string Kind;
    std::int32_t Code;
    std::string Message;
  };
  const Case cases[] = {
      {Capture([] { throw FormatError("bad text", 7); }), "Mossquill::Core::FormatError", 7, "bad text"},
      {Capture([] { throw InvalidDataError("bad package"); }), "Mossquill::Core::InvalidDataError", 0,
       "bad package"},
      {Capture([] { throw std::system_error(std::make_error_code(std::errc::permission_denied), "open"); }),
       "std::system_error", static_cast<int>(std::errc::permission_denied), ""},
      {Capture([] { throw std::runtime_error("plain"); }), "std::runtime_error", 0, "plain"},
      // Derives from std::system_error; the library's ABI tag is not part of the kind.
      {Capture([] { throw std::ios_base::failure("stream"); }), "std::ios_base::failure",
       static_cast<int>(std::io_errc::stream), ""},
      {Capture([] { throw std::out_of_range("range"); }), "std::out_of_range", 0, "range"},
  };
  for (const auto& c : cases) {
    const ErrorFacts facts = Describe(c.Error);
    EXPECT_EQ(facts.Kind, c.Kind);
    EXPECT_EQ(facts.Code, c.Code) << c.Kind;
    if (!c.Message.empty()) {
      EXPECT_EQ(facts.Message, c.Message) << c.Kind;
    }
    EXPECT_EQ(facts.Inner, nullptr) << c.Kind;
  }
}

TEST(ErrorsTests, SystemErrorMessageIsWhat) {
  const std::system_error error(std::make_error_code(std::errc::no_such_file_or_directory), "open settings");
  const ErrorFacts facts = Describe(error);
  EXPECT_EQ(facts.Message, error.what());
  EXPECT_EQ(facts.Code, ENOENT);
}

TEST(ErrorsTests, NestedCauseIsKeptAndKindIsTheOuterError) {
  const auto error = Capture([] {
    try {
      throw std::system_error(std::make_error_code(std::errc::io_error), "read");
    } catch (...) {
      std::throw_with_nested(FormatError("settings unreadable", 3));
    }
  });
  const ErrorFacts outer = Describe(error);
  EXPECT_EQ(outer.Kind, "Mossquill::Core::FormatError");
  EXPECT_EQ(outer.Code, 3);
  EXPECT_EQ(outer.Message, "settings unreadable");
  ASSERT_NE(outer.Inner, nullptr);
  const ErrorFacts inner = Describe(outer.Inner);
  EXPECT_EQ(inner.Kind, "std::system_error");
  EXPECT_EQ(inner.Code, EIO);
  EXPECT_EQ(inner.Inner, nullptr);

  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    EXPECT_EQ(InnerOf(e), outer.Inner);
  }
}

TEST(ErrorsTests, InnerOfWithoutCauseIsNull) {
  EXPECT_EQ(InnerOf(std::runtime_error("x")), nullptr);
  EXPECT_EQ(InnerOf(FormatError("x")), nullptr);
}

TEST(ErrorsTests, NonStandardExceptionIsUnknown) {
  const ErrorFacts facts = Describe(Capture([] { throw 42; }));
  EXPECT_EQ(facts.Kind, "unknown");
  EXPECT_EQ(facts.Code, 0);
  EXPECT_EQ(facts.Inner, nullptr);
}

TEST(ErrorsTests, BareNestedExceptionIsUnknownButKeepsItsCause) {
  const auto error = Capture([] {
    try {
      throw FormatError("cause");
    } catch (...) {
      throw std::nested_exception();
    }
  });
  const ErrorFacts facts = Describe(error);
  EXPECT_EQ(facts.Kind, "unknown");
  ASSERT_NE(facts.Inner, nullptr);
  EXPECT_EQ(Describe(facts.Inner).Message, "cause");
}

TEST(ErrorsTests, NullPointerGivesEmptyFacts) {
  const ErrorFacts facts = Describe(std::exception_ptr());
  EXPECT_EQ(facts.Kind, "");
  EXPECT_EQ(facts.Message, "");
}

TEST(ErrorsTests, AggregateErrorKeepsItsParts) {
  const AggregateError error("two failures", {Capture([] { throw FormatError("a"); }),
                                              Capture([] { throw std::runtime_error("b"); })});
  EXPECT_EQ(Describe(error).Kind, "Mossquill::Core::AggregateError");
  ASSERT_EQ(error.Inner().size(), 2u);
  EXPECT_EQ(Describe(error.Inner()[1]).Message, "b");
}
