// A QR code of one text, drawn with whole pixels per module and a quiet zone around it.
#pragma once

#include <QString>
#include <QWidget>
#include <vector>

namespace qv {

class QrCodeView : public QWidget {
  public:
    explicit QrCodeView(QWidget* parent = nullptr);
    // Encodes `text` (UTF-8 bytes, error correction M); an empty text, or one too long for a
    // code, shows none.
    void SetText(const QString& text);
    const QString& Text() const { return text_; }
    // Modules along one side; 0 when no code shows.
    int Modules() const { return modules_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    int modules_ = 0;
    std::vector<bool> dark_;
};

}  // namespace qv
