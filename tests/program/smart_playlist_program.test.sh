#!/usr/bin/env bash
# Drives smart playlists of the real program over its command channel: the stored row, rule
# groups over a seeded library.db, fallbacks, script mode, repeat windows
# against the playout log, the harmonic pick, the standby source, bad input, a restart with
# edited rows, and databases that did not open.
# Usage: smart_playlist_program.test.sh BUILD_DIR
set -uo pipefail
build=${1:?build folder}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../support/program_env.sh"
start() { launch "$1" "$D/out" "$D/err"; }
answer() { inv "$1" "$2" | tr '\n' ' '; }
S="$D/d/zorvi/zorvi.db"
L="$D/d/zorvi/library.db"
qs() { sqlite3 "$S" "$1"; }
paths() { jq -c '[.[].path|ltrimstr("/m/")|rtrimstr(".mp3")]'; }
now_s=$(date +%s)
day=86400000
ago() { echo $(((now_s * 1000) - $1 * day)); }
cond() { printf '{"field":"%s","operator":"%s","value":"%s","value2":%s,"mode":"%s","weight":%s}' "$1" "$2" "$3" "${4:-null}" "${5:-hard}" "${6:-1}"; }
behaviour_none='{"trackRepeatMins":null,"artistRepeatMins":null,"preferHarmonic":false}'
# update ID GROUPS [BEHAVIOUR] [FALLBACK] [MODE] [SCRIPT]
update() {
    local b=${3:-$behaviour_none} f=${4:-null} m=${5:-rules} s=${6:-null}
    body update_smart_playlist "{\"id\":\"$1\",\"payload\":{\"name\":\"Drive\",\"description\":\"\",\"ruleMode\":\"$m\",\"ruleGroups\":$2,\"scriptId\":$s,\"behaviour\":$b,\"fallbackId\":$f}}"
}
one() { printf '[{"logic":"and","conditions":[%s],"count":10}]' "$1"; }
evaluate() { body evaluate_smart_playlist "{\"id\":\"$1\"}"; }
filtered() { body evaluate_smart_playlist_filtered "{\"id\":\"$1\"}"; }

P=$(free_port)
start "$D/d"
sqlite3 "$L" "insert into tracks (path,title,artist,genres_json,bpm,musical_key,added_at,explicit) values
 ('/m/a.mp3','Rock Anthem','Artist A','[\"Rock\"]',120,'8A',$(ago 2),0),
 ('/m/b.mp3','rockabilly Baby','Artist B','[\"Rock\",\"Pop\"]',128,'9B',$(ago 40),1),
 ('/m/c.mp3','Calm','Artist C','[\"pop\"]',90,'3A',$(ago 1),0),
 ('/m/d.mp3','Dance 50%',NULL,'[\"Pop\"]',124,'7A',$(ago 10),0),
 ('/m/e.mp3','Echo','Artist A','[\"Jazz\"]',NULL,NULL,$(ago 100),0)"

# 1. Create.
created=$(body create_smart_playlist '{"name":"Drive","description":""}')
eq "keys" "$(jq -c keys_unsorted <<<"$created")" \
    '["id","name","description","isStandby","ruleMode","ruleGroups","scriptId","behaviour","fallbackId","createdAt","updatedAt"]'
eq "new values" "$(jq -c '[.ruleGroups,.behaviour,.ruleMode,.isStandby,.scriptId,.fallbackId,.createdAt==.updatedAt]' <<<"$created")" \
    "[[{\"logic\":\"and\",\"conditions\":[],\"count\":1}],$behaviour_none,\"rules\",false,null,null,true]"
ID=$(jq -r .id <<<"$created")
[[ $ID =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]]; check "uuid v4" $?
eq "stored row" "$(qs "select rules_json, behaviour_json, rule_mode from smart_playlists where id='$ID'")" \
    "[{\"logic\":\"and\",\"conditions\":[],\"count\":1}]|$behaviour_none|rules"
eq "new evaluates empty" "$(evaluate "$ID")" '[]'
sleep 0.01
second=$(body create_smart_playlist '{"name":"Drive","description":""}' | jq -r .id)
[[ -n $second && $second != "$ID" ]]; check "second Drive is another playlist" $?
eq "oldest first" "$(body list_smart_playlists '{}' | jq -c "[.[].id] == [\"$ID\",\"$second\"]")" true

# 2. Two groups with a soft score.
g1="{\"logic\":\"and\",\"conditions\":[$(cond genres isOneOf 'Rock, Pop'),$(cond artist contains 'artist a' null soft 2)],\"count\":2}"
g2="{\"logic\":\"and\",\"conditions\":[$(cond bpm between 130 '"100"')],\"count\":1}"
eq "update" "$(update "$ID" "[$g1,$g2]")" true
ev=$(evaluate "$ID")
eq "two groups" "$(jq -c '[.[]|[.path,.slotIndex]]' <<<"$ev")" '[["/m/a.mp3",1],["/m/d.mp3",1],["/m/b.mp3",2]]'
grep -q '"path":"/m/a.mp3"[^}]*"softScore":2.0' <<<"$ev"; check "score 2.0 for a" $?
eq "scores" "$(jq -c '[.[].softScore]' <<<"$ev")" '[2,0,0]'
eq "entry from the library" "$(jq -c '.[0]|[.title,.artist,.bpm,.musicalKey,.cueInSecs]' <<<"$ev")" '["Rock Anthem","Artist A",120,"8A",null]'

# 3. The rule table.
R=$second
rule() { # NAME WANT CONDITION
    update "$R" "$(one "$3")" >/dev/null
    eq "$1" "$(evaluate "$R" | paths)" "$2"
}
rule "title contains rock" '["a","b"]' "$(cond title contains rock)"
rule "title contains 50%" '["d"]' "$(cond title contains 50%)"
rule "artist notContains keeps NULL" '["c","d","b"]' "$(cond artist notContains 'artist a')"
rule "genres isOneOf is case-sensitive" '["c"]' "$(cond genres isOneOf pop)"
rule "genres notContains" '["c","d","e"]' "$(cond genres notContains Rock)"
rule "added within 7 days" '["c","a"]' "$(cond addedAtDays lessThan 7)"
rule "added over 30 days ago" '["e","b"]' "$(cond addedAtDays greaterThan 30)"
rule "explicit is true" '["b"]' "$(cond explicit is true)"
rule "explicit isNot true" '["c","d","e","a"]' "$(cond explicit isNot true)"
rule "category is" '["a"]' "$(cond category is Ads '"[\"/m/a\"]"')"
rule "category isNot" '["c","d","e","b"]' "$(cond category isNot Ads '"[\"/m/a\"]"')"
rule "category without folders" '[]' "$(cond category is Ads)"
rule "musicalKey is" '["a"]' "$(cond musicalKey is 8A)"
rule_error() { # NAME TEXT CONDITION
    update "$R" "$(one "$3")" >/dev/null
    eq "$1" "$(answer evaluate_smart_playlist "{\"id\":\"$R\"}")" "\"$2\" 400"
}
rule_error "bpm word" "Invalid numeric value" "$(cond bpm greaterThan fast)"
rule_error "array operator" "Unsupported operator for array field" "$(cond genres greaterThan 1)"
rule_error "days operator" "Unsupported operator for AddedAtDays" "$(cond addedAtDays contains 3)"
rule_error "day count" "Invalid day count" "$(cond addedAtDays lessThan x)"
eq "filtered gives the rule error too" "$(answer evaluate_smart_playlist_filtered "{\"id\":\"$R\"}")" '"Invalid day count" 400'

# 4. Fallback and script mode.
A=$(body create_smart_playlist '{"name":"A","description":""}' | jq -r .id)
update "$A" "$(one "$(cond title contains zzz)")" "" "\"$ID\"" >/dev/null
eq "fallback" "$(evaluate "$A" | paths)" '["a","d","b"]'
update "$ID" "$(one "$(cond title contains zzz)")" "" "\"$R\"" >/dev/null
eq "no second fallback step" "$(evaluate "$A")" '[]'
update "$A" "$(one "$(cond title contains zzz)")" "" '"gone"' >/dev/null
eq "unknown fallback" "$(evaluate "$A")" '[]'
eq "unknown id" "$(answer evaluate_smart_playlist '{"id":"nope"}')" "\"Smart playlist 'nope' not found\" 400"
update "$A" '[]' "" null script >/dev/null
eq "script without id" "$(answer evaluate_smart_playlist "{\"id\":\"$A\"}")" '"Script mode selected but no script_id set" 400'
update "$A" '[]' "" null script '"gone"' >/dev/null
eq "script not found" "$(answer evaluate_smart_playlist "{\"id\":\"$A\"}")" "\"Script 'gone' not found\" 400"
qs "insert into automation_scripts (id,name,source) values ('s1','S','queue.clear()')"
update "$A" '[]' "" null script '"s1"' >/dev/null
eq "script mode runs the script" "$(answer evaluate_smart_playlist "{\"id\":\"$A\"}")" '[] 200'

# 5. Repeat windows.
F=$(body create_smart_playlist '{"name":"F","description":""}' | jq -r .id)
windows() { update "$F" "$(one "$(cond title contains a)")" "$1" >/dev/null; }
play() { # PATH ARTIST SECONDS-AGO, from the clock at this call: the checks after it follow
    # at once, so a slow machine cannot age a play across the window's edge.
    local at=$(($(date +%s) - $3))
    body append_playout_log "{\"id\":\"p$RANDOM$RANDOM\",\"timestampUtc\":\"t\",\"title\":\"t\",\"artist\":\"$2\",\"album\":\"\",\"durationSecs\":1,\"deck\":\"A\",\"path\":\"$1\",\"playedAtUnixSecs\":$at}" >/dev/null
}
windows '{"trackRepeatMins":60,"preferHarmonic":false}'
eq "pool" "$(filtered "$F" | paths)" '["c","d","a","b"]'
play /m/a.mp3 x 3500
eq "played 3500 s ago is left out" "$(filtered "$F" | paths)" '["c","d","b"]'
eq "plain evaluation never filters" "$(evaluate "$F" | paths)" '["c","d","a","b"]'
body clear_playout_log '{}' >/dev/null
play /m/a.mp3 x 3700
eq "played 3700 s ago is kept" "$(filtered "$F" | paths)" '["c","d","a","b"]'
body clear_playout_log '{}' >/dev/null
windows '{"artistRepeatMins":30,"preferHarmonic":false}'
play /m/x.mp3 "artist a" 600
eq "artists compare with case" "$(filtered "$F" | paths)" '["c","d","a","b"]'
play /m/x.mp3 "Artist A" 600
eq "artist window" "$(filtered "$F" | paths)" '["c","d","b"]'
body clear_playout_log '{}' >/dev/null
windows '{"trackRepeatMins":60,"preferHarmonic":false}'
for t in a b c d; do play "/m/$t.mp3" "" 60; done
warned_before=$(grep -c 'All candidates blocked by repeat windows; returning full pool' "$D/err")
eq "all blocked gives the pool" "$(filtered "$F" | paths)" '["c","d","a","b"]'
eq "one warning" "$(($(grep -c '\[smart_playlist\] All candidates blocked by repeat windows; returning full pool' "$D/err") - warned_before))" 1

# 6. Harmonic pick.
e() { printf '{"path":"%s","title":"t","durationSecs":1,"softScore":0,"musicalKey":%s}' "$1" "$2"; }
pick() { body get_next_harmonic_track "{\"currentKey\":\"$1\",\"pool\":[$2]}" | jq -r .path; }
# 50 picks over one connection.
picks() {
    local url="http://127.0.0.1:$P/ipc/get_next_harmonic_track"
    curl -s -w '\n' -H "Authorization: Bearer $T" -H 'Content-Type: application/json' \
        --data-binary "{\"currentKey\":\"$1\",\"pool\":[$2]}" $(printf "$url %.0s" $(seq 50)) |
        jq -r .path | sort -u | tr '\n' ' '
}
eq "8A neighbours" "$(picks 8A "$(e 9B '"9B"'),$(e 3A '"3A"'),$(e 7A '"7A"')")" "7A 9B "
eq "12 and 1 touch" "$(picks 12B "$(e 1A '"1A"'),$(e 5A '"5A"')")" "1A "
eq "Am is 4A" "$(picks Am "$(e C '"C"'),$(e E '"E"')")" "E "
eq "spaces and case" "$(picks ' 8a ' "$(e 9B '"9B"'),$(e 3A '"3A"')")" "9B "
[[ $(pick H "$(e x null),$(e y '"2A"')") =~ ^[xy]$ ]]; check "unparsed key picks any entry" $?
eq "empty pool" "$(body get_next_harmonic_track '{"currentKey":"8A","pool":[]}')" null
[[ $(code get_next_harmonic_track '{"currentKey":"8A","pool":[{"path":"x"}]}') == 400 ]]; check "pool element must be an entry" $?

# 7. Standby.
eq "set smart standby" "$(body set_standby_source "{\"id\":\"$ID\",\"kind\":\"smart\"}")" true
eq "flagged alone" "$(body list_smart_playlists '{}' | jq -c "[.[]|select(.isStandby)|.id] == [\"$ID\"]")" true
eq "get flags it" "$(body get_smart_playlist "{\"id\":\"$ID\"}" | jq .isStandby)" true
eq "standby source" "$(body get_standby_source '{}')" "{\"id\":\"$ID\",\"kind\":\"smart\",\"name\":\"Drive\"}"
eq "unknown smart id" "$(body set_standby_source '{"id":"nope","kind":"smart"}')" false
qs "update settings set value='playlist' where key='standby.source.kind'"
eq "kind playlist flags none" "$(body list_smart_playlists '{}' | jq -c '[.[]|select(.isStandby)]')" '[]'
eq "and resolves to nothing" "$(body get_standby_source '{}')" null

# 9. Readers and bad input.
before=$(body get_smart_playlist "{\"id\":\"$R\"}")
r=$(answer update_smart_playlist "{\"id\":\"$R\",\"payload\":{\"name\":\"x\",\"description\":\"\",\"ruleMode\":\"rules\",\"ruleGroups\":[]}}")
eq "missing behaviour" "$r" '"invalid args `payload` for command `update_smart_playlist`: missing field `behaviour`" 400'
r=$(answer update_smart_playlist "{\"id\":\"$R\",\"payload\":{\"name\":\"x\",\"description\":\"\",\"ruleMode\":\"Rules\",\"ruleGroups\":[],\"behaviour\":$behaviour_none}}")
eq "Rules" "$r" '"invalid args `payload` for command `update_smart_playlist`: unknown variant `Rules`, expected `rules` or `script`" 400'
r=$(answer update_smart_playlist "{\"id\":\"$R\",\"payload\":[\"x\",\"\",\"rules\",[]]}")
[[ $r == *'invalid length 4, expected struct SmartPlaylistUpdate with 7 elements"'*' 400' ]]; check "array of 4 ($r)" $?
bad_group() { code update_smart_playlist "{\"id\":\"$R\",\"payload\":{\"name\":\"x\",\"description\":\"\",\"ruleMode\":\"rules\",\"ruleGroups\":[$1],\"behaviour\":$behaviour_none}}"; }
eq "value as a number" "$(bad_group '{"logic":"and","conditions":[{"field":"bpm","operator":"is","value":120,"mode":"hard"}]}')" 400
eq "count -1" "$(bad_group '{"logic":"and","conditions":[],"count":-1}')" 400
eq "count 1.5" "$(bad_group '{"logic":"and","conditions":[],"count":1.5}')" 400
eq "refusals changed nothing" "$(body get_smart_playlist "{\"id\":\"$R\"}")" "$before"
eq "six values read" "$(body update_smart_playlist "{\"id\":\"$R\",\"payload\":[\"x\",\"\",\"rules\",[{\"logic\":{\"or\":null},\"conditions\":[[\"title\",\"contains\",\"rock\",null,\"hard\"]]}],null,$behaviour_none]}")" true
back=$(body get_smart_playlist "{\"id\":\"$R\"}")
grep -qF '"ruleGroups":[{"logic":"or","conditions":[{"field":"title","operator":"contains","value":"rock","value2":null,"mode":"hard","weight":1.0}],"count":1}],' <<<"$back"; check "read back with defaults" $?
eq "no fallback" "$(jq -c .fallbackId <<<"$back")" null
eq "unknown update" "$(update nope '[]')" false
eq "unknown get" "$(body get_smart_playlist '{"id":"nope"}')" null
eq "delete unknown" "$(body delete_smart_playlist '{"id":"nope"}')" null
eq "delete" "$(body delete_smart_playlist "{\"id\":\"$F\"}")" null
eq "deleted row" "$(qs "select count(*) from smart_playlists where id='$F'")" 0
stop_studio

# 8. Restart with edited rows.
qs "update smart_playlists set rule_mode='SCRIPT', behaviour_json='{}' where id='$ID'; update smart_playlists set rules_json='{}' where id='$A'"
start "$D/d"
eq "SCRIPT reads as rules" "$(body get_smart_playlist "{\"id\":\"$ID\"}" | jq -c '[.ruleMode,.behaviour]')" "[\"rules\",$behaviour_none]"
eq "object rules read as none" "$(body get_smart_playlist "{\"id\":\"$A\"}" | jq -c .ruleGroups)" '[]'
eq "restored order" "$(body list_smart_playlists '{}' | jq -c "[.[].id] == [\"$ID\",\"$R\",\"$A\"]")" true
eq "restored evaluation" "$(evaluate "$R" | paths)" '["a"]'
stop_studio

# 10. Databases that did not open.
mkdir -p "$D/d2/zorvi/zorvi.db"
start "$D/d2"
for c in create_smart_playlist evaluate_smart_playlist evaluate_smart_playlist_filtered; do
    eq "$c without zorvi.db" "$(answer $c '{"name":"x","description":"","id":"x"}')" '"Smart playlist engine not ready" 400'
done
eq "list" "$(body list_smart_playlists '{}')" '[]'
eq "get" "$(body get_smart_playlist '{"id":"x"}')" null
eq "update" "$(update x '[]')" '"Smart playlist engine not ready"'
stop_studio
mkdir -p "$D/d3/zorvi/library.db"
start "$D/d3"
X=$(body create_smart_playlist '{"name":"x","description":""}' | jq -r .id)
eq "evaluate without library.db" "$(answer evaluate_smart_playlist "{\"id\":\"$X\"}")" '"Library not ready" 400'
eq "filtered without library.db" "$(answer evaluate_smart_playlist_filtered "{\"id\":\"$X\"}")" '"Library not ready" 400'
stop_studio

[[ $failures == 0 ]]
