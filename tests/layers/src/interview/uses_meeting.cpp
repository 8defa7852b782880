// The interview uses the meeting, and through it everything below.
#include "bridge/rule.hpp"
#include "interview/question.hpp"
int uses_meeting() { return question() + rule(); }
