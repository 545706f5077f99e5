#pragma once
// The error value passed between tasks: a message and an optional cause.

#include <memory>
#include <string>

namespace rt {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string context, Error cause)
      : message_(std::move(context)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The short form: this error's own message.
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // The chain form: this message and every cause's, outermost first, joined by ": ".
  std::string chain() const;

  // Wraps this error as the cause of a context text ("connect failed").
  Error context(std::string text) const& { return Error(std::move(text), *this); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

}  // namespace rt
