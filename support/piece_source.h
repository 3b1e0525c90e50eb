// A source of an answer's bytes, produced piece by piece as the connection drains.
#pragma once

#include <string>

namespace qv {

class PieceSource {
  public:
    enum class Step {
        kPiece,   // `piece` holds the next bytes of the answer
        kEnd,     // the answer is complete
        kFailed,  // the answer cannot be completed
    };
    virtual ~PieceSource() = default;
    // Replaces the content of `piece` with the next bytes of the answer; never throws.
    virtual Step Next(std::string& piece) = 0;
};

}  // namespace qv
