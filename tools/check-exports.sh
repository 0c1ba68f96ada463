#!/usr/bin/env bash
# Writes every report in every file type from a small tricky log with tallicor-report, opens
# the data files with LibreOffice (headless) and gnumeric's ssconvert in en_US.UTF-8 and
# de_DE.UTF-8, and compares every cell with the log: numbers as numbers, texts as texts (never
# formulas), dates as dates. The page types (Text Format, Tab Separated Text) and Record Format
# are opened too, to see that both readers take them.
#   tools/check-exports.sh        exit 0 when every check passed
# Installs what it needs; the readers are large, so it is not part of the test command.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${TALLICOR_BUILD_DIR:-$here/build}

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(gnumeric libreoffice-calc-nogui locales python3 sqlite3)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
for l in en_US de_DE; do
    locale -a 2>/dev/null | grep -qi "^$l\.utf-\?8$" || as_root localedef -i "$l" -f UTF-8 "$l.UTF-8"
done

# The bundle: tallicor-report, tallicor-mkdb and the templates.
if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" --parallel 6 --target bundle >/dev/null
else
    "$here/tools/build.sh" bundle >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$build" "$work" <<'PYTHON'
import datetime, gzip, os, re, shutil, sqlite3, subprocess, sys, xml.etree.ElementTree as ET

build, work = sys.argv[1], sys.argv[2]
bundle = os.path.join(build, 'bundle')
tool = os.path.join(bundle, 'tallicor-report')
mkdb = os.path.join(build, 'tools', 'mkdb', 'tallicor-mkdb')

# The tricky log: name, call type, cost as stored, the amount it reads as (None: no amount).
CALLS = [
    ('=HYPERLINK("http://example.com","x")', 'Fax', 0.25, 0.25),
    ('+1 555', '-minus', '£0.30', 0.30),
    ('@SUM(A1)', '@at', '0,40', 0.40),
    ('\tTabbed', '\rReturn', '40p', 0.40),
    ('Zoë Müller', 'E-mail', 12345678.90, 12345678.90),
    ('山田太郎', 'Personal', 0.105, 0.11),
    ('𝒜stral', 'Fax', 'ask Ann', None),
    (None, 'Fax', 0.125, 0.13),
    ('', 'Fax', 2.675, 2.68),
    ('Émile', 'Business', 1, 1.0),
    ('1.500', 'Fax', 1.5, 1.5),
]
EPOCH = datetime.datetime(1899, 12, 30)

def start_of(i):
    return datetime.datetime(1999, 3, 1 + i, 10, 0, 0)

db = os.path.join(work, 'Modem Calls.mdb')
subprocess.run([mkdb, db], check=True, stdout=subprocess.DEVNULL)
con = sqlite3.connect(db)
for i, (name, kind, cost, _) in enumerate(CALLS):
    s = start_of(i)
    f = s + datetime.timedelta(minutes=3)
    day = lambda d: (d - EPOCH).total_seconds() / 86400
    con.execute('INSERT INTO OutBoundData (Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, LocalCall) '
                'VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
                (name, day(s), day(f), 3.0, kind, s.strftime('%H:%M'), f.strftime('%H:%M'), cost))
con.commit()
con.close()

REPORTS = {'Calls by Date': 'All by Date.rpt', 'Calls by Name': 'All by Name.rpt',
           'Calls by Call Type': 'All by Call Type.rpt', 'Calls by Month': 'All by Month.rpt',
           'Every call': 'ocxmdb.rpt'}
HEADINGS = {'name': 'Name', 'typeofcall': 'Call Type', 'start': 'Started', 'finish': 'Finished',
            'length': 'Minutes', 'localcall': 'Cost'}
DATA = {'Comma Separated': 'csv', 'Tab Separated': 'tsv', 'DIF Format': 'dif'}
OTHER = {'Record Format': 'txt', 'Text Format': 'txt', 'Tab Separated Text': 'tsv'}

def columns(template):
    """The data files' fields and formats: the group field first where it is not a column."""
    cols, group, by_day = [], None, False
    for line in open(os.path.join(bundle, template), encoding='utf-8'):
        key, _, value = line.partition(':')
        parts = [p.strip() for p in value.split('|')]
        if key.strip() == 'column':
            cols.append((parts[0], parts[1], parts[3]))
        elif key.strip() == 'group':
            group, by_day = parts[0], len(parts) > 1 and parts[1] == 'day'
    if group and group not in [c[0] for c in cols]:
        cols.insert(0, (group, HEADINGS.get(group.lower(), group), 'date' if by_day else 'text'))
    return cols

def looks_like_formula(t):
    return t[:1] in ('=', '+', '-', '@', '\t', '\r') or re.match(r"^[0-9.,][0-9.,' ]*([eE][+-]?[0-9]+)?\s*%?\s*$", t or '')

def norm(t):
    return re.sub(r'[\t\r\n]', ' ', t or '')

# ---- readers: each gives rows of cells (kind, value, shown); kind is number, date, text,
# formula or empty.
def read_gnumeric(path, lang):
    out = os.path.join(work, 'g.gnumeric')
    env = dict(os.environ, LANG=lang, LC_ALL=lang)
    r = subprocess.run(['ssconvert', path, out], env=env, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError('ssconvert: ' + r.stderr.strip())
    root = ET.fromstring(gzip.open(out).read())
    ns = {'gnm': 'http://www.gnumeric.org/v10.dtd'}
    rows = {}
    for c in root.iter('{http://www.gnumeric.org/v10.dtd}Cell'):
        r_, col = int(c.get('Row')), int(c.get('Col'))
        vt, fmt, text = c.get('ValueType'), c.get('ValueFormat') or '', c.text or ''
        if vt is None:
            cell = ('formula', text, text)
        elif vt == '60':
            cell = ('text', text, text)
        elif vt in ('30', '40'):
            if re.search(r'[ymdhs]', fmt):
                cell = ('date', EPOCH + datetime.timedelta(days=float(text)), text)
            else:
                cell = ('number', float(text), text)
        else:
            cell = ('empty', None, '')
        rows.setdefault(r_, {})[col] = cell
    return [[rows[r].get(c, ('empty', None, '')) for c in range(max(rows[r]) + 1)] for r in sorted(rows)]

OFFICE = 'urn:oasis:names:tc:opendocument:xmlns:office:1.0'
TABLE = 'urn:oasis:names:tc:opendocument:xmlns:table:1.0'
TEXT = 'urn:oasis:names:tc:opendocument:xmlns:text:1.0'

def read_libreoffice(path, lang, kind):
    outdir = os.path.join(work, 'lo-out')
    shutil.rmtree(outdir, ignore_errors=True)
    profile = 'file://' + os.path.join(work, 'lo-profile-' + lang)
    env = dict(os.environ, LANG=lang, LC_ALL=lang)
    args = ['soffice', '-env:UserInstallation=' + profile, '--headless']
    # The import's own settings for the separator and the quote, as its dialog offers them;
    # the character set is left to the file (its byte-order mark).
    if kind == 'csv':
        args.append('--infilter=CSV:44,34,,1')
    elif kind == 'tsv':
        args.append('--infilter=CSV:9,34,,1')
    elif kind == 'txt':
        args.append('--infilter=Text - txt - csv (StarCalc):9,34,,1')
    args += ['--convert-to', 'fods', '--outdir', outdir, path]
    subprocess.run(args, env=env, capture_output=True, timeout=300)
    name = os.path.splitext(os.path.basename(path))[0] + '.fods'
    if not os.path.exists(os.path.join(outdir, name)):
        raise RuntimeError('LibreOffice did not convert the file')
    root = ET.parse(os.path.join(outdir, name)).getroot()
    table = next(root.iter('{%s}table' % TABLE))
    rows = []
    for row in table.iter('{%s}table-row' % TABLE):
        cells = []
        for c in row:
            if c.tag not in ('{%s}table-cell' % TABLE, '{%s}covered-table-cell' % TABLE):
                continue
            n = int(c.get('{%s}number-columns-repeated' % TABLE, '1'))
            shown = '\n'.join(''.join(p.itertext()) for p in c.iter('{%s}p' % TEXT))
            vt = c.get('{%s}value-type' % OFFICE)
            if c.get('{%s}formula' % TABLE):
                cell = ('formula', c.get('{%s}formula' % TABLE), shown)
            elif vt == 'float':
                cell = ('number', float(c.get('{%s}value' % OFFICE)), shown)
            elif vt == 'date':
                cell = ('date', datetime.datetime.fromisoformat(c.get('{%s}date-value' % OFFICE)), shown)
            elif vt == 'time':
                cell = ('time', c.get('{%s}time-value' % OFFICE), shown)
            elif vt == 'string':
                cell = ('text', shown, shown)
            else:
                cell = ('empty', None, '')
            cells.extend([cell] * min(n, 64))
        while cells and cells[-1][0] == 'empty':
            cells.pop()
        if cells:
            rows.extend([cells] * min(int(row.get('{%s}number-rows-repeated' % TABLE, '1')), 64))
    return rows

# ---- what each cell must be
def expect(field, fmt, i, kind):
    name, ctype, stored, amount = CALLS[i]
    s = start_of(i)
    f = s + datetime.timedelta(minutes=3)
    field = field.lower()
    if field in ('start', 'finish'):
        return ('date', s if field == 'start' else f)
    if field in ('starttime', 'finishtime'):
        return ('time', (s if field == 'starttime' else f).strftime('%H:%M'))
    if field == 'length':
        return ('number', 3.0)
    if field == 'localcall':
        return ('number', amount) if amount is not None else ('text', stored)
    text = {'name': name, 'typeofcall': ctype}[field] or ''
    if kind == 'dif':
        text = text.encode('latin-1', 'replace').decode('latin-1')
    return ('text', text)

def matches(got, want, kind):
    gk, gv, shown = got
    wk, wv = want
    if wk == 'number':
        return gk == 'number' and abs(gv - wv) < 1e-9
    if wk == 'date':
        # DIF has no dates: a reader may keep the date's text.
        return (gk == 'date' and abs((gv - wv).total_seconds()) < 1) or \
               (kind == 'dif' and gk == 'text' and gv == wv.strftime('%Y-%m-%d %H:%M:%S'))
    if wk == 'time':
        minutes = int(wv[:2]) * 60 + int(wv[3:])
        return (gk == 'time' and wv in (shown or '')) or (gk == 'text' and gv == wv) or \
               (gk == 'date' and gv.hour * 60 + gv.minute == minutes and gv.date() == EPOCH.date()) or \
               (gk == 'number' and abs(gv * 1440 - minutes) < 0.5)
    if gk == 'formula':
        return False
    if wv == '':
        return gk == 'empty' or (gk == 'text' and gv == '')
    if gk != 'text':
        return False
    # A text that would be a formula or a number is kept as text by its apostrophe; some readers
    # show it. Blanks at either end (a tab or a line break in the log) some readers drop.
    g = norm(gv).strip()
    w = norm(wv).strip()
    return g == w or (bool(looks_like_formula(wv)) and re.sub(r"^'\s*", "'", g) == "'" + w)

failures = 0
checks = 0
def fail(what):
    global failures
    failures += 1
    print('  FAIL ' + what)

for report, template in REPORTS.items():
    cols = columns(template)
    for ftype, ext in list(DATA.items()) + list(OTHER.items()):
        out = os.path.join(work, '%s.%s' % (report.replace(' ', '-'), ext))
        r = subprocess.run([tool, '--from', '1999-01-01', '--to', '1999-12-31', '--type', ftype, '--database', db,
                            '--output', out, report], capture_output=True, text=True)
        if r.returncode != 0:
            fail('%s, %s: tallicor-report said %s' % (report, ftype, r.stderr.strip()))
            continue
        for lang in ('en_US.UTF-8', 'de_DE.UTF-8'):
            for reader in ('LibreOffice', 'gnumeric'):
                what = '%s, %s, %s, %s' % (report, ftype, reader, lang)
                try:
                    rows = read_libreoffice(out, lang, ext) if reader == 'LibreOffice' else read_gnumeric(out, lang)
                except Exception as e:
                    fail('%s: %s' % (what, e))
                    continue
                checks += 1
                if ftype not in DATA:
                    if not rows:
                        fail('%s: nothing read' % what)
                    continue
                bad = []
                if len(rows) != 1 + len(CALLS):
                    bad.append('%d rows, not %d' % (len(rows), 1 + len(CALLS)))
                heads = [c[1] for c in cols]
                if [norm(c[1]) for c in rows[0][:len(cols)]] != heads:
                    bad.append('headings %r' % [c[2] for c in rows[0]])
                start_col = [c[0].lower() for c in cols].index('start')
                seen = set()
                for row in rows[1:]:
                    cell = row[start_col] if start_col < len(row) else ('empty', None, '')
                    i = next((k for k in range(len(CALLS)) if matches(cell, ('date', start_of(k)), ext)), None)
                    if i is None:
                        bad.append('a row with no call: %r' % [c[2] for c in row])
                        continue
                    seen.add(i)
                    for c, (field, _, fmt) in enumerate(cols):
                        got = row[c] if c < len(row) else ('empty', None, '')
                        want = expect(field, fmt, i, ext)
                        if not matches(got, want, ext):
                            bad.append('call %d, %s: read %s %r, not %s %r' % (i + 1, field, got[0], got[2], want[0], want[1]))
                if len(seen) != len(CALLS) and len(rows) == 1 + len(CALLS):
                    bad.append('calls missing: %s' % sorted(set(range(len(CALLS))) - seen))
                if bad:
                    fail('%s:\n      %s' % (what, '\n      '.join(bad[:8])))
                else:
                    print('  ok   %s' % what)

print('%d files opened, %d failures' % (checks, failures))
sys.exit(1 if failures else 0)
PYTHON
