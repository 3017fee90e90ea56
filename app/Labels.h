#pragma once
#include <QLabel>

// A one-line label whose blanks are half a character wide, whatever the face gives them. The
// captions of the option groups leave room with runs of blanks for the edit boxes laid over them;
// the layout was made for a face whose blank is half of a Chinese character.
class BlankRunLabel : public QLabel {
public:
    BlankRunLabel(const QString& caption, QWidget* parent) : QLabel(caption, parent) {}

    // Returns the width the caption is drawn in.
    int captionWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int blankWidth() const;
};
