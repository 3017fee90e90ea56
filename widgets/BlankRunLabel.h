#pragma once
#include <QLabel>

// A one-line label whose blanks are half a character wide, whatever the face gives them. Several
// captions leave room with runs of blanks for an edit box or a number laid over them; the layout
// was made for a face whose blank is half of a Chinese character.
class BlankRunLabel : public QLabel {
public:
    using QLabel::QLabel;

    // Returns the width the caption is drawn in.
    int captionWidth() const;
    QSize sizeHint() const override { return {captionWidth(), QLabel::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int blankWidth() const;
};
