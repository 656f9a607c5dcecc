/*
 * Builds the texts errors are shown with and tells caught errors apart. An exception_ptr cannot be
 * looked into, so the functions that take one rethrow it and let the catch clauses choose the
 * answer.
 */
#include "core/Exceptions.h"

#include <new>
#include <string_view>

namespace tramelka {

PathMessage FormatPath(const char* text, const std::string& path) {
  PathMessage out;
  out.text = text;
  std::string_view t(text);
  const auto at = t.find("%s");
  // Without a "%s" the path is dropped and out.path stays empty.
  if (at == std::string_view::npos) {
    out.filled.assign(t);
    return out;
  }
  out.path = path;
  out.filled.reserve(t.size() + path.size());
  out.filled.append(t.substr(0, at)).append(path).append(t.substr(at + 2));
  return out;
}

std::string ErrorDisplayText(const std::string& message) {
  // Every byte of a multibyte UTF-8 character is above 0x2E, so comparing the last
  // character, taken whole, with "." comes down to comparing the last byte.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > static_cast<unsigned char>('.'))
    return message + ".";
  return message;
}

// `error` must not be null, since rethrowing null is undefined. Exception and std::bad_alloc both
// derive from std::exception, so their clauses have to stand before its own.
std::string ErrorMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::bad_alloc&) {
    return msg::kOutOfMemory;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

bool IsAbort(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const EAbort&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool IsUnfinished(const std::exception_ptr& error) {
  // Null counts as no error and has to be answered before the rethrow.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const EUnfinished&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tramelka
