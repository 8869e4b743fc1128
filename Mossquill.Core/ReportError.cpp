#include "ReportError.h"

#include <array>
#include <cstdint>

#include "Base64.h"
#include "Errors.h"
#include "Text.h"

namespace Mossquill::Core {

namespace {

// A negative code in its two's-complement form, so E_FAIL reads 80004005.
std::string HexCode(std::int32_t code) {
  const auto bits = static_cast<std::uint32_t>(code);
  const std::array<std::uint8_t, 4> bytes = {
      static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
      static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
  return Hex::Encode(bytes, true);
}

ReportError FromFacts(const ErrorFacts& facts) {
  ReportError report;
  report.Domain = facts.Kind;
  report.Code = facts.Code;
  report.Message = Utf16::Cut(facts.Message, ReportError::MaxMessageLength);
  if (facts.Inner) {
    const ErrorFacts inner = Describe(facts.Inner);
    report.Underlying = Utf16::Cut(inner.Kind + " 0x" + HexCode(inner.Code) + ": " + inner.Message,
                                   ReportError::MaxMessageLength);
  }
  return report;
}

std::string OrNone(const std::optional<std::string>& text) {
  return text ? *text : "(none)";
}

}  // namespace

ReportError ReportError::From(const std::exception& error) {
  if (const auto* aggregate = dynamic_cast<const AggregateError*>(&error);
      aggregate != nullptr && aggregate->Inner().size() == 1 && aggregate->Inner().front()) {
    return FromFacts(Describe(aggregate->Inner().front()));
  }
  return FromFacts(Describe(error));
}

ReportError ReportError::From(std::exception_ptr error) {
  if (!error) {
    ReportError unknown;
    unknown.Domain = "unknown";
    return unknown;
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return From(e);
  } catch (...) {
    return FromFacts(Describe(error));
  }
}

std::string ReportError::ToString() const {
  return "ReportError { Domain = " + Domain + ", Code = " + std::to_string(Code) + ", Message = " + Message +
         ", Underlying = " + OrNone(Underlying) + ", Stack = " + OrNone(Stack) + " }";
}

}  // namespace Mossquill::Core
