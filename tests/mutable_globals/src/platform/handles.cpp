// The operating system's own handles: never checked.
namespace qbk::platform {
namespace {
int open_handles = 0;
}
int count() { return ++open_handles; }
}  // namespace qbk::platform
