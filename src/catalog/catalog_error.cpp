/*
 * Turns the alternative a catalog error holds into text in two forms: a sentence for the page and
 * a structural form for diagnostics. Both visit the variant with one lambda per alternative and no
 * catch-all, so an alternative added to the variant does not compile until both forms handle it.
 */
#include "catalog/catalog_error.hpp"

#include <fmt/format.h>

#include "common/text.hpp"

namespace quorvane::catalog {
namespace {
// Inherits from the lambdas and merges their call operators into one overload set; without the
// using line, a call would be ambiguous between the bases.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Deduces the bases from the lambdas in the braces, whose types cannot be written out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
}  // namespace

// std::visit needs one return type from all lambdas, so the NotConfigured one names std::string;
// its bare literal would otherwise deduce a const char pointer. Version 2 gives "unsupported
// catalog version 2; please update Velmorra".
std::string CatalogError::display() const {
  return std::visit(Overloaded{
                        [](const NotConfigured&) -> std::string {
                          return "catalog URL not configured (set VELMORRA_CATALOG_URL or wait for the production CDN)";
                        },
                        [](const Network& e) { return fmt::format("network: {}", e.text); },
                        [](const Io& e) { return fmt::format("io: {}", e.text); },
                        [](const Parse& e) { return fmt::format("parse: {}", e.text); },
                        [](const Integrity& e) {
                          return fmt::format("integrity: {} for voice '{}' \u2014 expected sha256 {}, got {}",
                                             safe_quote(e.kind), safe_quote(e.voice), safe_quote(e.expected),
                                             safe_quote(e.got));
                        },
                        [](const SizeMismatch& e) {
                          return fmt::format("size mismatch: {} for voice '{}' \u2014 expected {} bytes, got {}",
                                             safe_quote(e.kind), safe_quote(e.voice), e.expected, e.got);
                        },
                        [](const UnsupportedVersion& e) {
                          return fmt::format("unsupported catalog version {}; please update Velmorra", e.version);
                        },
                    },
                    value);
}

// Free messages are quoted with kQuotedMessageLimit, the named fields without that argument.
// Version 2 gives "UnsupportedVersion(2)".
std::string CatalogError::diagnostic() const {
  return std::visit(
      Overloaded{
          [](const NotConfigured&) -> std::string { return "NotConfigured"; },
          [](const Network& e) { return fmt::format("Network({})", debug_quoted(e.text, kQuotedMessageLimit)); },
          [](const Io& e) { return fmt::format("Io({})", debug_quoted(e.text, kQuotedMessageLimit)); },
          [](const Parse& e) { return fmt::format("Parse({})", debug_quoted(e.text, kQuotedMessageLimit)); },
          [](const Integrity& e) {
            // Doubled braces are fmt's escape for one literal brace.
            return fmt::format("Integrity {{ kind: {}, voice: {}, expected: {}, got: {} }}", debug_quoted(e.kind),
                               debug_quoted(e.voice), debug_quoted(e.expected), debug_quoted(e.got));
          },
          [](const SizeMismatch& e) {
            return fmt::format("SizeMismatch {{ kind: {}, voice: {}, expected: {}, got: {} }}", debug_quoted(e.kind),
                               debug_quoted(e.voice), e.expected, e.got);
          },
          [](const UnsupportedVersion& e) { return fmt::format("UnsupportedVersion({})", e.version); },
      },
      value);
}

}  // namespace quorvane::catalog
