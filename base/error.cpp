/*
 * Builds error values and searches the trees they form. NewError makes a leaf, Wrap and WrapText
 * put one cause under a new text, and Join puts several under one node. Is and As then walk down
 * through Causes, depth first, and stop at the first match. Nodes are immutable and shared, so
 * wrapping leaves the inner error and its identity as they were.
 */
#include "base/error.h"

namespace voxharbor::base {

std::vector<Error> ErrorBase::Causes() const { return {}; }
bool ErrorBase::IsTarget(const Error&) const { return false; }

namespace {

class TextError final : public ErrorBase {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

class WrapError final : public ErrorBase {
 public:
  WrapError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Message() const override { return text_; }
  std::vector<Error> Causes() const override { return {cause_}; }

 private:
  std::string text_;
  Error cause_;
};

class JoinError final : public ErrorBase {
 public:
  explicit JoinError(std::vector<Error> errs) : errs_(std::move(errs)) {}
  std::string Message() const override {
    std::string out;
    for (size_t i = 0; i < errs_.size(); ++i) {
      if (i) out += '\n';
      out += errs_[i].Message();
    }
    return out;
  }
  std::vector<Error> Causes() const override { return errs_; }

 private:
  std::vector<Error> errs_;
};

// Deep chains are not expected; the bound keeps a cyclic or absurd chain
// from running away.
constexpr int kMaxChainDepth = 100;

bool isIn(const Error& err, const Error& target, int depth) {
  // depth is 0 at the error itself, so causes are examined down to depth 100; a match deeper than
  // that is not found.
  if (!err || depth > kMaxChainDepth) return false;
  if (err == target || err.get()->IsTarget(target)) return true;
  for (const Error& cause : err.get()->Causes()) {
    if (isIn(cause, target, depth + 1)) return true;
  }
  return false;
}

const ErrorBase* find(const Error& err, bool (*visit)(const ErrorBase*), int depth) {
  if (!err || depth > kMaxChainDepth) return nullptr;
  if (visit(err.get())) return err.get();
  for (const Error& cause : err.get()->Causes()) {
    // Causes returns a copied list, but hit points at the shared node and stays valid while err
    // lives, provided that the kind stores its causes instead of building them on demand.
    if (const ErrorBase* hit = find(cause, visit, depth + 1)) return hit;
  }
  return nullptr;
}

}  // namespace

Error NewError(std::string text) { return MakeError<TextError>(std::move(text)); }

Error Wrap(std::string_view outer, Error cause) {
  if (!cause) return {};
  std::string text(outer);
  text += ": ";
  // The cause's text has to be read before the cause is moved away below.
  text += cause.Message();
  return MakeError<WrapError>(std::move(text), std::move(cause));
}

Error WrapText(std::string text, Error cause) {
  return MakeError<WrapError>(std::move(text), std::move(cause));
}

Error Join(std::vector<Error> errs) {
  std::vector<Error> kept;
  for (auto& e : errs) {
    if (e) kept.push_back(std::move(e));
  }
  if (kept.empty()) return {};
  // Even a single remaining error gets a JoinError around it, so Is finds it but it is not == to
  // the result.
  return MakeError<JoinError>(std::move(kept));
}

bool Is(const Error& err, const Error& target) {
  // Handled here because isIn returns false for a null err, even when the target is null too.
  if (!target) return !err;
  return isIn(err, target, 0);
}

namespace internal {
const Error& ResultWithoutValue() {
  static const Error* err = new Error(NewError("internal error: result without value"));
  return *err;
}

const ErrorBase* FindInChain(const Error& err, bool (*visit)(const ErrorBase*)) {
  return find(err, visit, 0);
}
}  // namespace internal

}  // namespace voxharbor::base
