// An answer's reply bound to the connection element that carries it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "server/answer/reply.h"
#include "server/net/socket_control.h"

namespace qv {

// Forwards each form of answer, whole text, file range or pieces, to the socket control under one
// fixed element index, handing over the text, descriptor or source by move. It holds the control
// by reference, so the control must outlive it.
class SocketReply final : public Reply {
  public:
    SocketReply(SocketControl& sockets, std::int16_t index) : sockets_(sockets), index_(index) {}

    void Text(std::string text) override { sockets_.SendData(index_, std::move(text)); }
    void FileRange(UniqueFd file, off_t length, off_t offset) override {
        sockets_.SendFile(index_, std::move(file), length, offset);
    }
    void Pieces(std::unique_ptr<PieceSource> source) override {
        sockets_.SendPieces(index_, std::move(source));
    }

  private:
    SocketControl& sockets_;
    const std::int16_t index_;
};

}  // namespace qv
