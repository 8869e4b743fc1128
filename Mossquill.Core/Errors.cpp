#include "Errors.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <system_error>
#include <typeinfo>

namespace Mossquill::Core {

namespace {

std::string Demangle(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

void Erase(std::string& text, std::string_view part) {
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at))
    text.erase(at, part.size());
}

// std::throw_with_nested throws a library-internal type deriving from both the given error and
// std::nested_exception; what is recorded is the given error's kind, not the wrapper's. The ABI tags of the
// library's inline namespaces say nothing to a reader of the records either.
std::string KindName(const std::type_info& type) {
  std::string name = Demangle(type.name());
  for (std::string_view wrapper : {"std::_Nested_exception<", "std::__nested<", "std::__1::__nested<"}) {
    if (name.starts_with(wrapper) && name.ends_with('>')) {
      name = name.substr(wrapper.size(), name.size() - wrapper.size() - 1);
      break;
    }
  }
  Erase(name, "__cxx11::");
  Erase(name, "__1::");
  Erase(name, "[abi:cxx11]");
  return name;
}

}  // namespace

std::exception_ptr InnerOf(const std::exception& e) {
  if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e)) return nested->nested_ptr();
  return nullptr;
}

ErrorFacts Describe(const std::exception& e) {
  ErrorFacts facts;
  facts.Kind = KindName(typeid(e));
  if (const auto* own = dynamic_cast<const Error*>(&e)) {
    facts.Code = own->Code();
  } else if (const auto* system = dynamic_cast<const std::system_error*>(&e)) {
    facts.Code = system->code().value();
  }
  facts.Message = e.what();
  facts.Inner = InnerOf(e);
  return facts;
}

ErrorFacts Describe(std::exception_ptr e) {
  if (!e) return {};
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& error) {
    return Describe(error);
  } catch (...) {
    ErrorFacts facts;
    facts.Kind = "unknown";
    try {
      throw;
    } catch (const std::nested_exception& nested) {
      facts.Inner = nested.nested_ptr();
    } catch (...) {
    }
    return facts;
  }
}

}  // namespace Mossquill::Core
