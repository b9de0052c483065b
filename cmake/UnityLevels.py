import re, sys, os, collections
root = sys.argv[1]
KW = set("""if else for while switch return case default do sizeof alignof decltype static_cast const_cast
reinterpret_cast dynamic_cast new delete throw operator template typename const constexpr static inline
volatile extern mutable virtual explicit friend noexcept auto void int unsigned signed long short char bool
float double struct class enum union using namespace public private protected typedef thread_local consteval constinit""".split())
def char_quote(text, i):
    # a quote opens a character literal unless it separates digits (1'000); u'x', U'x', L'x' and
    # u8'x' are literals
    word = re.search(r'\w*$', text[max(0, i - 40):i]).group(0)
    return word in ('', 'u', 'U', 'L', 'u8')
def strip(text):
    # comments, strings, chars removed (raw strings rare: handle simply)
    out = []; i = 0; n = len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i); i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2); i = n if j < 0 else j + 2
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i-1].isalnum() or text[i-1]=='_')) or (c in 'uUL8' and re.match(r'(u8|u|U|L)R"', text[i:i+4])):
            m = re.match(r'(?:u8|u|U|L)?R"([^(]*)\(', text[i:])
            end = text.find(')' + m.group(1) + '"', i + m.end())
            out.append('""'); i = n if end < 0 else end + len(m.group(1)) + 2
        elif c == '"' or (c == "'" and char_quote(text, i)):
            q = c; j = i + 1
            while j < n and text[j] != q:
                if text[j] == '\\': j += 1
                j += 1
            out.append(q + q); i = j + 1
        else:
            out.append(c); i += 1
    return ''.join(out)
def names(path):
    text = open(path, encoding='utf-8', errors='replace').read()
    t = strip(text)
    lines = []
    isolate = False
    for line in t.split('\n'):
        s = line.strip()
        if s.startswith('#'):
            if re.match(r'#\s*define\s', s):
                isolate = True
            lines.append('')
        else:
            lines.append(line)
    t = '\n'.join(lines)
    found = set()
    local = set()
    stack = []  # 'ns', 'anon' or 'blk'
    spaces = []  # the names of the open named namespaces: what they hold cannot meet other names
    stmt = ''
    def qualified(names):
        prefix = ''.join(x + '::' for x in spaces)
        return {prefix + x for x in names}
    def declared(h, at_brace):
        # the rest of an expression after a braced value in it (a constructor's list of members,
        # a call's arguments) declares nothing
        if re.match(r'^[,)\].=+\-*/&|<>?]', h): return
        mine = set(); grab(h, mine)
        found.update(qualified(mine))
        # a function returning const is no more file-local than another: only a constant is
        function = '(' in h and ('=' not in h or h.index('(') < h.index('='))
        if in_anon or re.match(r'^(static|constexpr)\b', h) or (re.match(r'^const\b', h) and not function):
            local.update(qualified(mine))
        elif at_brace and path.endswith('.h') and function:
            # a function defined in a header (inline): a same-named one from another header is a
            # redefinition in one translation unit
            local.update(qualified({x for x in mine if '::' not in x}))
    for m in re.finditer(r'[{};]|[^{};]+', t):
        tok = m.group(0)
        at_ns = all(x not in ('blk', 'enum') for x in stack)
        in_anon = 'anon' in stack
        if tok == '{':
            if at_ns:
                h = stmt.strip()
                if re.match(r'^namespace$', h):
                    stack.append('anon'); stmt = ''; continue
                named = re.match(r'^(?:inline\s+)?namespace\s+([\w:]+)$', h)
                if named and not h.startswith('inline'):
                    stack.append('ns:' + named.group(1)); spaces.append(named.group(1)); stmt = ''; continue
                if re.match(r'^(inline\s+)?namespace\b', h) or re.match(r'^extern\s+"', h):
                    stack.append('ns'); stmt = ''; continue
                declared(h, True)
                if re.match(r'^(typedef )?enum\b(?! class| struct)', re.sub(r'\s+', ' ', h)):
                    # an unscoped enum's values are names of the enclosing scope
                    stack.append('enum'); stmt = ''; continue
            stack.append('blk'); stmt = ''
        elif tok == '}':
            if stack and stack.pop().startswith('ns:'): spaces.pop()
            stmt = ''
        elif tok == ';':
            if at_ns:
                h = stmt.strip()
                if re.match(r'^using\s+namespace\b', h):
                    isolate = True
                declared(h, False)
            stmt = ''
        elif stack and stack[-1] == 'enum':
            values = set(re.findall(r'(?:^|,)\s*([A-Za-z_]\w*)', tok))
            found.update(qualified(values))
            if in_anon: local.update(qualified(values))
        else:
            if at_ns: stmt += tok
    return found, isolate, local
def grab(h, found):
    h = re.sub(r'\s+', ' ', h)
    h = re.sub(r' ?__attribute__ ?\(\((?:[^()]|\([^()]*\))*\)\)', '', h)
    h = re.sub(r' ?\balignas ?\([^()]*\)', '', h)
    if not h: return
    h = re.sub(r'^template ?<.*?> ?(?=[A-Za-z])', '', h)
    m = re.match(r'^(?:typedef .* )?(?:struct|class|enum(?: class| struct)?|union) ([A-Za-z_]\w*)', h)
    if m and not re.match(r'^(struct|class|enum|union)[^(=]*\(', h.split('{')[0]) or (m and '(' not in h):
        found.add(m.group(1)); return
    if re.match(r'^enum(?: class| struct)? ?(:|$)', h): return  # unnamed: its type names nothing
    m = re.match(r'^using ([A-Za-z_]\w*) ?=', h)
    if m: found.add(m.group(1)); return
    if h.startswith('using ') or h.startswith('static_assert') or h.startswith('friend'): 
        m = re.match(r'^using [\w:]*::(\w+)$', h)
        if m: found.add(m.group(1))
        return
    # declarator name: the identifier (maybe qualified) before the first ( = [ or end, template
    # arguments set aside
    if not h.startswith('operator') and ' operator' not in h:
        while True:
            shorter = re.sub(r'<[^<>]*>', '', h)
            if shorter == h: break
            h = shorter
    head = re.split(r'[(=\[{]', h, 1)[0].strip()
    m = re.search(r'((?:[A-Za-z_]\w*::)*~?[A-Za-z_]\w*|operator\s*\S+)\s*$', head)
    if m:
        name = m.group(1).replace(' ', '')
        if name not in KW: found.add(name)
    # several declarators: a, b, c
    for extra in re.findall(r',\s*\*?\s*([A-Za-z_]\w*)\s*(?==|,|$)', h if '(' not in h else ''):
        found.add(extra)

base_files = "Stream FileStream FileSystem FileUtil XmlDocument MarkupReader MarkupWriter XmlReader XmlBraceReader NodeFile".split()
def target_of(rel):
    p = rel.split('/')
    if p[0] == 'platform': return 'qor_platform'
    if p[0] == 'engine':
        if p[1] == 'files' and len(p) == 3 and p[2][:-4] in base_files: return 'qor_base'
        return 'qor_base' if p[1] == 'core' else 'qor_' + p[1]
    if p[0] == 'game': return 'qor_game_' + p[1]
    if p[0] == 'bench': return 'bench_' + p[1]
    if p[0] == 'tests':
        if p[1] == 'support': return 'support'
        if p[1] == 'fuzz': return None
        return 'test_' + '_'.join(p[1:3] if len(p) > 3 else p[1:2])
    return None
files = []
for top in ['platform', 'engine', 'game', 'tests', 'bench']:
    for d, _, fs in os.walk(os.path.join(root, top)):
        for f in fs:
            if f.endswith('.cpp'):
                files.append(os.path.relpath(os.path.join(d, f), root))
files.sort()
groups = collections.defaultdict(list)
for f in files:
    t = target_of(f)
    if t: groups[t].append(f)
# Names a source sees from the project's headers it includes (directly or through other headers):
# a file-local name of one source clashes with them when a neighbour in its batch includes them.
header_cache = {}
def includes(path):
    try:
        text = open(os.path.join(root, path), errors='replace').read()
    except OSError:
        return []
    found = []
    for inc in re.findall(r'^\s*#\s*include\s*"([^"]+)"', text, re.M):
        for cand in (inc, os.path.normpath(os.path.join(os.path.dirname(path), inc))):
            if os.path.isfile(os.path.join(root, cand)):
                found.append(cand); break
    return found
def header_names(path):
    if path not in header_cache:
        found, _, local = names(os.path.join(root, path))
        header_cache[path] = (found, local)
    return header_cache[path]
def seen_names(path):
    # (every name seen through headers, the headers, header-local names by header)
    todo, done, result = includes(path), set(), set()
    while todo:
        h = todo.pop()
        if h in done: continue
        done.add(h)
        result |= header_names(h)[0]
        todo.extend(includes(h))
    return result, done
def header_clash(a, b):
    # a header-local name (static or unnamed-namespace, defined in a header) of a header that only
    # one of the two includes, which the other sees under the same name from another header
    (seen_a, hs_a), (seen_b, hs_b) = a, b
    for h in hs_a - hs_b:
        if header_names(h)[1] & seen_b: return True
    for h in hs_b - hs_a:
        if header_names(h)[1] & seen_a: return True
    return False
out = []
for t, fs in sorted(groups.items()):
    info = {}
    for f in fs:
        n, iso, loc = names(os.path.join(root, f))
        n = {x for x in n if not re.fullmatch(r'[A-Z_0-9]+', x)}
        for i, line in enumerate(open(os.path.join(root, f), errors='replace'), 1):
            if 'QOR_BENCH_PAIR(' in line: n.add('pairline:%d' % i)
        seen = seen_names(f)
        # a name its own headers declare too (an extern constant, a function) is the one entity
        info[f] = (n, iso, seen, loc - seen[0])
    level = {}
    for f in fs:
        n, iso, seen, loc = info[f]
        if iso:
            out.append((f, 'skip')); continue
        used = {level[g] for g in level if info[g][0] & n or info[g][3] & seen[0] or info[g][2][0] & loc
                or header_clash(info[g][2], seen)}
        l = 0
        while l in used: l += 1
        level[f] = l
        if l: out.append((f, str(l)))
    counts = collections.Counter(level.values())
    print(t, len(fs), dict(sorted(counts.items())), file=sys.stderr)
print("# Sources whose file-local names (anonymous namespaces, statics, file-scope constants) clash with")
print("# another source of their target: each is batched only with sources of its own level, and")
print("# \"skip\" keeps a source out of the batches (it defines macros or opens a namespace for the")
print("# rest of its file). Made by `python3 cmake/UnityLevels.py .`; path below the project, then level.")
for f, l in out: print(f, l)
