#include "HtmlHighlighter.h"

#include "TextBuffer.h"
#include "TextView.h"

#include <QAction>
#include <QPalette>
#include <algorithm>

namespace {

using Kind = HtmlToken::Kind;

// More long lines than this and the one used longest ago is forgotten (and lexed again when shown). More
// than a screen holds: a line forgotten while a screen is painted is found anew on the next paint, its
// places with new epochs, so every piece in view would be lexed and laid out again each time.
constexpr size_t LongLinesKept = 256;
// An edit in a long line is first lexed again over this many units past it; more only when the places have
// not agreed with the old ones by then.
constexpr qsizetype RelexWindow = 4096;

quint64 packed(const HtmlLexState& state)
{
    return quint64(state.mode) | quint64(state.part) << 8 | quint64(state.element) << 16
        | quint64(quint8(state.quote)) << 24;
}

} // namespace

HtmlHighlighter::HtmlHighlighter(TextView* view, QAction* toggle, QObject* parent)
    : QObject(parent)
    , m_view(view)
{
    connect(toggle, &QAction::toggled, this, &HtmlHighlighter::setActive);
    setActive(toggle->isChecked());
}

HtmlHighlighter::~HtmlHighlighter()
{
    // A view that is still there goes on plain.
    if (m_view && m_view->language() == this)
        m_view->setLanguage(nullptr);
}

bool HtmlHighlighter::isActive() const
{
    return m_view && m_view->language() == this;
}

void HtmlHighlighter::setActive(bool on)
{
    if (on != isActive())
        m_view->setLanguage(on ? this : nullptr);
    if (!on) {
        // Nothing is kept while off: the view tells no edits then.
        m_states.reset();
        m_long.clear();
        m_buffer = nullptr;
    }
}

void HtmlHighlighter::reset(const TextBuffer* buffer)
{
    m_buffer = buffer;
    m_long.clear();
    m_states = std::make_unique<HtmlLineStates>([this](qsizetype line) { return m_buffer->lineText(line); },
        [this](qsizetype line, HtmlLexState start) { return lineEnd(line, start); });
}

void HtmlHighlighter::setPalette(const QPalette& palette)
{
    // Hues that tell the parts apart, at a lightness that reads on the view's background: dark on a light
    // one, light on a dark one. Comments are a greyish green, nearer the background than the rest.
    const bool dark = palette.color(QPalette::Base).lightnessF() < 0.5;
    const auto hue = [dark](int degrees, qreal saturation = 0.75) {
        return QColor::fromHslF(degrees / 360.0, saturation, dark ? 0.72 : 0.34);
    };
    const QColor muted = QColor::fromHslF(100 / 360.0, 0.3, dark ? 0.62 : 0.45);
    const auto set = [this](Kind kind, const QColor& colour) { m_formats[size_t(kind)].setForeground(colour); };
    m_formats = {};
    set(Kind::TagDelimiter, hue(220));
    set(Kind::TagName, hue(220));
    set(Kind::AttributeName, hue(28));
    set(Kind::AttributeValue, hue(130, 0.65));
    set(Kind::Comment, muted);
    set(Kind::CData, muted);
    set(Kind::Entity, hue(285));
    set(Kind::Doctype, hue(185));
    set(Kind::ProcessingInstruction, hue(185));
    set(Kind::ScriptContent, hue(0, 0.6));
    set(Kind::StyleContent, hue(320, 0.6));
}

void HtmlHighlighter::edited(qsizetype from, qsizetype removed, qsizetype inserted, qsizetype linesBefore)
{
    if (!m_states)
        return;
    m_states->edited(*m_buffer, from, inserted, linesBefore);
    const qsizetype lines = m_buffer->lineCount();
    const qsizetype line = m_buffer->lineAt(from);
    const qsizetype lineStart = m_buffer->lineStart(line);
    const bool inLine = lines == linesBefore && m_buffer->lineAt(from + inserted) == line
        && from + inserted <= lineStart + m_buffer->lineLength(line);
    if (inLine) {
        for (Long& entry : m_long) {
            if (entry.line == line)
                relex(entry, from - lineStart, removed, inserted);
        }
        return;
    }
    // Lines from the one before the edit to its last one are new; those after it move.
    const qsizetype first = std::max<qsizetype>(0, line - 1);
    const qsizetype lastNew = m_buffer->lineAt(from + inserted);
    const qsizetype delta = lines - linesBefore;
    const qsizetype lastOld = lastNew - delta;
    std::erase_if(m_long, [&](const Long& entry) { return entry.line >= first && entry.line <= lastOld; });
    for (Long& entry : m_long) {
        if (entry.line > lastOld)
            entry.line += delta;
    }
}

HtmlLexState HtmlHighlighter::lineEnd(qsizetype line, HtmlLexState start)
{
    if (m_buffer->lineLength(line) > LongLine)
        return longLine(line, start).places.back().state;
    return HtmlLexer::lexLine(m_buffer->lineText(line), start);
}

HtmlHighlighter::Long& HtmlHighlighter::longLine(qsizetype line, HtmlLexState start)
{
    auto it = std::find_if(m_long.begin(), m_long.end(), [line](const Long& entry) { return entry.line == line; });
    if (it == m_long.end()) {
        if (m_long.size() >= LongLinesKept) {
            it = std::min_element(
                m_long.begin(), m_long.end(), [](const Long& a, const Long& b) { return a.used < b.used; });
        } else {
            it = m_long.insert(m_long.end(), Long {});
        }
        it->line = line;
        it->start = start;
        build(*it);
    } else if (!(it->start == start)) {
        it->start = start;
        build(*it);
    }
    it->used = ++m_uses;
    return *it;
}

void HtmlHighlighter::build(Long& entry)
{
    const QString text = m_buffer->lineText(entry.line);
    const quint32 epoch = ++m_epoch;
    entry.places.clear();
    qsizetype next = 0;
    HtmlLexer::lexResuming(text, entry.start, nullptr, [&](qsizetype column, const HtmlLexState& state) {
        if (column >= next || column == text.size()) {
            entry.places.push_back({column, state, epoch});
            next = (column / ResumeSpacing + 1) * ResumeSpacing;
        }
        return true;
    });
}

void HtmlHighlighter::relex(Long& entry, qsizetype column, qsizetype removed, qsizetype inserted)
{
    // The places before the edit stay, but for those whose test may have read the edited units.
    std::vector<Place> old = std::move(entry.places);
    size_t keep = 0;
    while (keep + 1 < old.size() && old[keep + 1].column + HtmlLexer::resumeLookahead <= column)
        ++keep;
    const qsizetype delta = inserted - removed;
    const qsizetype length = m_buffer->lineLength(entry.line);
    const qsizetype lineStart = m_buffer->lineStart(entry.line);
    const quint32 epoch = ++m_epoch;
    entry.places.assign(old.begin(), old.begin() + qsizetype(keep) + 1);
    entry.places.back().epoch = epoch;
    // The old places past the edit, where the new lexing may meet them: from there on nothing changed.
    size_t candidate = keep + 1;
    while (candidate < old.size() && old[candidate].column < column + removed)
        ++candidate;

    Place from = entry.places.back();
    qsizetype window = RelexWindow;
    for (;;) {
        const qsizetype end = std::min(length, column + inserted + window);
        const QString text = m_buffer->text(lineStart + from.column, end - from.column);
        m_unitsRelexed += text.size();
        bool met = false;
        Place reached = from;
        qsizetype next = (from.column / ResumeSpacing + 1) * ResumeSpacing;
        HtmlLexer::lexResuming(text, from.state, nullptr, [&](qsizetype at, const HtmlLexState& state) {
            const qsizetype place = from.column + at;
            // Near the end of a window that stops short of the line's end, a place may not be one.
            if (end < length && place + HtmlLexer::resumeLookahead > end)
                return false;
            if (place >= column + inserted) {
                while (candidate < old.size() && old[candidate].column + delta < place)
                    ++candidate;
                if (candidate < old.size() && old[candidate].column + delta == place && old[candidate].state == state) {
                    met = true;
                    return false;
                }
            }
            reached = {place, state, epoch};
            if (place > entry.places.back().column && (place >= next || place == length)) {
                entry.places.push_back(reached);
                next = (place / ResumeSpacing + 1) * ResumeSpacing;
            }
            return true;
        });
        if (met) {
            if (old[candidate].column + delta == entry.places.back().column)
                entry.places.pop_back();
            for (size_t i = candidate; i < old.size(); ++i)
                entry.places.push_back({old[i].column + delta, old[i].state, old[i].epoch});
            return;
        }
        if (end == length)
            return;
        // Not met yet: go on from the last place reached, over a window twice as long.
        if (reached.column > from.column)
            from = reached;
        window *= 2;
    }
}

size_t HtmlHighlighter::placeBefore(const Long& entry, qsizetype column) const
{
    const auto it = std::upper_bound(entry.places.begin(), entry.places.end(), column,
        [](qsizetype c, const Place& place) { return c < place.column; });
    return it == entry.places.begin() ? 0 : size_t(it - entry.places.begin() - 1);
}

size_t HtmlHighlighter::placeAfter(const Long& entry, qsizetype column) const
{
    const auto it = std::lower_bound(entry.places.begin(), entry.places.end(), column,
        [](const Place& place, qsizetype c) { return place.column < c; });
    return it == entry.places.end() ? entry.places.size() - 1 : size_t(it - entry.places.begin());
}

quint64 HtmlHighlighter::formatKey(qsizetype line, qsizetype column, qsizetype length)
{
    if (!m_states)
        return 0;
    const HtmlLexState start = m_states->stateAt(line);
    if (m_buffer->lineLength(line) <= LongLine)
        return packed(start);
    // A stretch reads as the text between the places around it says: it changes when either is found anew.
    const Long& entry = longLine(line, start);
    return quint64(entry.places[placeBefore(entry, column)].epoch) << 32
        | entry.places[placeAfter(entry, column + length)].epoch;
}

QList<QTextLayout::FormatRange> HtmlHighlighter::formats(qsizetype line, qsizetype column, qsizetype length)
{
    if (!m_states)
        return {};
    if (m_buffer->lineLength(line) <= LongLine)
        return toFormats(m_states->tokens(line), -column, length);
    const Long& entry = longLine(line, m_states->stateAt(line));
    const Place& before = entry.places[placeBefore(entry, column)];
    const Place& after = entry.places[placeAfter(entry, column + length)];
    QList<HtmlToken> tokens;
    HtmlLexer::lexLine(
        m_buffer->text(m_buffer->lineStart(line) + before.column, after.column - before.column), before.state, &tokens);
    return toFormats(tokens, before.column - column, length);
}

QList<QTextLayout::FormatRange> HtmlHighlighter::toFormats(
    const QList<HtmlToken>& tokens, qsizetype shift, qsizetype length) const
{
    QList<QTextLayout::FormatRange> ranges;
    for (const HtmlToken& token : tokens) {
        const QTextCharFormat& format = m_formats[size_t(token.kind)];
        if (!format.hasProperty(QTextFormat::ForegroundBrush))
            continue;
        const qsizetype from = std::max<qsizetype>(0, token.start + shift);
        const qsizetype to = std::min(length, token.start + token.length + shift);
        if (from >= to)
            continue;
        if (!ranges.isEmpty() && ranges.last().start + ranges.last().length == from && ranges.last().format == format) {
            ranges.last().length += int(to - from);
            continue;
        }
        ranges.append({int(from), int(to - from), format});
    }
    return ranges;
}

QString HtmlHighlighter::completion(qsizetype caret, QStringView typed)
{
    if (!m_states || typed != u"/" || caret < 2 || m_buffer->at(caret - 2) != u'<')
        return {};
    const std::optional<QString> name = HtmlClosingTag::innermostOpen(*m_states, *m_buffer, caret - 2);
    return name ? *name + u'>' : QString();
}
