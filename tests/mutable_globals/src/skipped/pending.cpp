// A file of a folder left out with --except.
namespace qbk::skipped {
int pending = 0;
int bump() { return ++pending; }
}  // namespace qbk::skipped
