// A feature that includes a feature it does not use (the interview uses the
// meeting, not the other way round).
#include "interview/question.hpp"
int sideways() { return question(); }
