// Completion scripts for bash, zsh, fish and PowerShell. Every script asks the
// program itself: "<prog> __complete <words before the cursor> <word at the
// cursor>" prints one candidate per line (a tab before its description) and a
// last line ":<directive>". The scripts pass the words as separate arguments
// and never evaluate the typed text.
#include <string>

#include "cli/command/command.h"

namespace vn::command {

namespace {

// A name usable inside shell function names.
std::string Ident(std::string_view name) {
  // The scripts put the result after a prefix such as _ or __start_, so a name that begins with a
  // digit still gives a usable identifier.
  std::string out;
  for (char c : name) {
    // Plain ASCII ranges do not depend on the locale, and bytes above 127 fall outside them
    // whether char is signed or not.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (c >= '0' && c <= '9') || c == '_';
    // One character comes out for each byte that goes in: my-tool gives my_tool, and a two-byte
    // UTF-8 letter gives two underscores.
    out += ok ? c : '_';
  }
  return out;
}

// Replaces every "@P@" with the program name and "@F@" with its identifier
// form, "@REQ@" with the completion request word.
std::string Fill(std::string_view tmpl, const Command& root,
                 bool descriptions) {
  // Taken from the root command, so a renamed program gets scripts that register and call the new
  // name.
  const std::string prog = root.Name();
  // Both forms are needed: for a program my-tool the shell must register and run my-tool, while
  // the helpers and their variables are built on my_tool.
  const std::string ident = Ident(prog);
  // Command::Execute compares the first argument with these same two constants, so the generated
  // scripts and the program agree on the request word.
  const std::string req(descriptions ? kCompleteRequest
                                     : kCompleteNoDescRequest);
  std::string out;
  // The index moves only in the body, by the marker's length or by one, so the loop ends. Inserted
  // text goes straight to out and is not scanned again: a program name that held a marker would
  // not be expanded.
  for (size_t i = 0; i < tmpl.size();) {
    // compare shortens the range at the end of the template, so a trailing @ is compared as a
    // shorter string and does not match. The three markers differ in their second character, so
    // the order of the tests does not matter.
    if (tmpl.compare(i, 3, "@P@") == 0) {
      out += prog;
      i += 3;
    } else if (tmpl.compare(i, 3, "@F@") == 0) {
      out += ident;
      i += 3;
    } else if (tmpl.compare(i, 5, "@REQ@") == 0) {
      // The marker is tested in full, with both @ signs and in capitals, so PowerShell's @Rest is
      // not taken for it.
      out += req;
      i += 5;
    } else {
      // A lone @ also ends up here, which the templates rely on: bash's ${words[@]} and zsh's (@)
      // flags must come out unchanged.
      out += tmpl[i++];
    }
  }
  return out;
}

// The named raw string delimiter is needed because the body holds a closing parenthesis followed
// by a double quote, which would end an unnamed one. __@F@_words fills words and curpiece, locals
// of __start_@F@, through bash's dynamic scoping. For --onto=m bash passes --onto, = and m; with
// no space between them they become one word, with curpiece m. Bash replaces just that piece, so
// keep is --onto= and the candidate main, matched as --onto=main, is returned as main. At 80
// columns a long entry is cut to 76 characters plus two closing ones.
constexpr std::string_view kBash =
    R"BASH(# bash completion for @P@                                   -*- shell-script -*-
#
# Load it with:  source <(@P@ completion bash)
#
# The program completes its own words: "@P@ @REQ@ WORDS... CURRENT" prints one
# candidate per line (a tab before its description) and a last line ":N",
# where N is the sum of: 1 error, 2 no space after the word, 4 no file names,
# 8 filter file names by the extensions given, 16 directories only, 32 keep
# the order given.

__@F@_debug()
{
    if [[ -n ${BASH_COMP_DEBUG_FILE-} ]]; then
        printf '%s\n' "$*" >> "${BASH_COMP_DEBUG_FILE}"
    fi
}

# Sets __@F@_word to the word with the quoting it was typed with removed
# (nothing is expanded).
__@F@_dequote()
{
    local w=$1
    case $w in
        \'*) w=${w#\'}; w=${w%\'} ;;
        \"*) w=${w#\"}; w=${w%\"}; w=${w//\\\"/\"} ;;
        *) w=${w//\\/} ;;
    esac
    __@F@_word=$w
}

# Fills words with the words of the line up to the cursor, joining again the
# pieces that bash split at ':' and '=', and curpiece with the part of the
# last word that bash replaces.
__@F@_words()
{
    local line=${COMP_LINE:0:COMP_POINT} i w lead n
    words=()
    curpiece=
    for (( i = 0; i <= COMP_CWORD; i++ )); do
        w=${COMP_WORDS[i]-}
        lead=${line%%[![:space:]]*}
        line=${line:${#lead}}
        if (( i == COMP_CWORD )); then
            w=$line
            curpiece=$w
        else
            line=${line:${#w}}
        fi
        n=${#words[@]}
        if (( n > 0 )) && [[ -z $lead && ( $w == [:=]* || ${words[n-1]} == *[:=] ) ]]; then
            words[n-1]+=$w
        else
            words+=("$w")
        fi
    done
}

__start_@F@()
{
    local words curpiece cur __@F@_word out last directive=0
    local -a args cands
    COMPREPLY=()
    __@F@_words
    local n=${#words[@]}
    if (( n < 2 )); then
        return
    fi
    cur=${words[n-1]}
    local w
    for w in "${words[@]:1:n-2}"; do
        __@F@_dequote "$w"
        args+=("$__@F@_word")
    done
    __@F@_dequote "${words[0]}"
    local prog=$__@F@_word
    __@F@_dequote "$cur"
    __@F@_debug "request: $prog @REQ@ ${args[*]} [$__@F@_word]"
    out=$("$prog" @REQ@ "${args[@]}" "$__@F@_word" 2>/dev/null)
    last=${out##*$'\n'}
    if [[ $last == :* ]]; then
        directive=${last:1}
        out=${out%"$last"}
        out=${out%$'\n'}
    fi
    [[ $directive =~ ^[0-9]+$ ]] || directive=0
    __@F@_debug "directive: $directive"
    if [[ -n $out ]]; then
        mapfile -t cands <<< "$out"
    fi

    if (( directive & 1 )); then
        return
    fi
    if (( directive & 2 )); then
        compopt -o nospace 2>/dev/null
    fi
    if (( directive & 32 )); then
        compopt -o nosort 2>/dev/null
    fi
    if (( directive & 4 )); then
        compopt +o default 2>/dev/null
    fi

    local c f ext
    if (( directive & 8 )); then
        compopt -o filenames 2>/dev/null
        while IFS= read -r f; do
            if [[ -d $f ]]; then
                COMPREPLY+=("$f")
                continue
            fi
            for c in "${cands[@]}"; do
                ext=${c%%$'\t'*}
                if [[ -n $ext && $f == *."$ext" ]]; then
                    COMPREPLY+=("$f")
                    break
                fi
            done
        done < <(compgen -f -- "$cur")
        return
    fi
    if (( directive & 16 )); then
        compopt -o filenames 2>/dev/null
        local dir=
        if (( ${#cands[@]} > 0 )); then
            dir=${cands[0]%%$'\t'*}
        fi
        if [[ -n $dir ]]; then
            mapfile -t COMPREPLY < <(cd -- "$dir" 2>/dev/null && compgen -d -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        fi
        return
    fi

    # A flag's value given as --flag=value: the candidates are values.
    local flagprefix=
    if [[ $cur == -*=* ]]; then
        flagprefix=${cur%%=*}=
    fi
    # The part of the current word that bash keeps in place.
    local keep=${cur:0:${#cur}-${#curpiece}}
    local -a values descs
    local value desc full width=0
    for c in "${cands[@]}"; do
        value=${c%%$'\t'*}
        desc=
        if [[ $c == *$'\t'* ]]; then
            desc=${c#*$'\t'}
        fi
        full=$flagprefix$value
        [[ -n $value && $full == "$cur"* ]] || continue
        values+=("${full#"$keep"}")
        descs+=("$desc")
        if (( ${#value} > width )); then
            width=${#value}
        fi
    done

    local i count=${#values[@]}
    # Descriptions are shown only where bash lists the candidates (not when
    # it inserts them one by one or all at once).
    if (( count > 1 )) && [[ ${COMP_TYPE-} != 37 && ${COMP_TYPE-} != 42 ]]; then
        local entry cols=${COLUMNS:-80}
        for (( i = 0; i < count; i++ )); do
            if [[ -n ${descs[i]} ]]; then
                printf -v entry '%-*s  (%s)' "$width" "${values[i]}" "${descs[i]}"
                if (( ${#entry} > cols - 2 && cols > width + 8 )); then
                    entry="${entry:0:cols-4}…)"
                fi
                COMPREPLY+=("$entry")
            else
                COMPREPLY+=("${values[i]}")
            fi
        done
    else
        COMPREPLY=("${values[@]}")
    fi
}

if [[ $(type -t compopt) == builtin ]]; then
    complete -o default -F __start_@F@ @P@
else
    complete -o default -o nospace -F __start_@F@ @P@
fi

# ex: ts=4 sw=4 et filetype=sh
)BASH";

// The (@) flags keep empty words as arguments and (Q) removes one level of quoting, so the program
// gets the words as a normal run would pass them. A directive that is not a number counts as 0.
// _describe parts a candidate from its description at an unescaped colon, so a value a:b is stored
// as a\:b. For --onto=m the answers are bare values, and -P puts --onto= back in front. When
// neither bit 8 nor bit 16 is set, file names are offered only if no candidate was added and bit 4
// is clear.
constexpr std::string_view kZsh = R"ZSH(#compdef @P@
compdef _@F@ @P@

# zsh completion for @P@
#
# Load it with:  source <(@P@ completion zsh)
# or put it in a folder of $fpath as the file _@P@.
#
# The program completes its own words: "@P@ @REQ@ WORDS... CURRENT" prints one
# candidate per line (a tab before its description) and a last line ":N",
# where N is the sum of: 1 error, 2 no space after the word, 4 no file names,
# 8 filter file names by the extensions given, 16 directories only, 32 keep
# the order given.

_@F@()
{
    local -a args lines comps exts opts
    local cur out last directive=0 prefix= line value desc

    cur=${words[CURRENT]}
    args=("${(@)words[2,CURRENT-1]}")
    out=$(${(Q)words[1]} @REQ@ "${(@Q)args}" "${(Q)cur}" 2>/dev/null)
    lines=("${(@f)out}")
    last=${lines[-1]}
    if [[ $last == :* ]]; then
        directive=${last#:}
        lines=("${(@)lines[1,-2]}")
    fi
    [[ $directive == <-> ]] || directive=0

    if (( directive & 1 )); then
        return 1
    fi
    if (( directive & 8 )); then
        for line in $lines; do
            exts+=("${line%%$'\t'*}")
        done
        _files -g "*.(${(j:|:)exts})"
        return
    fi
    if (( directive & 16 )); then
        value=${lines[1]%%$'\t'*}
        if [[ -n $value ]]; then
            _files -/ -W "$value"
        else
            _files -/
        fi
        return
    fi

    if [[ $cur == -*=* ]]; then
        prefix="${cur%%=*}="
    fi
    for line in $lines; do
        [[ -z $line ]] && continue
        value=${line%%$'\t'*}
        desc=
        if [[ $line == *$'\t'* ]]; then
            desc=${line#*$'\t'}
        fi
        value=${value//:/\\:}
        if [[ -n $desc ]]; then
            comps+=("$value:$desc")
        else
            comps+=("$value")
        fi
    done
    if [[ -n $prefix ]]; then
        opts+=(-P "$prefix")
    fi
    if (( directive & 2 )); then
        opts+=(-S '')
    fi
    if (( ${#comps} > 0 )); then
        if (( directive & 32 )); then
            _describe -V 'completions' comps "${opts[@]}" && return 0
        else
            _describe 'completions' comps "${opts[@]}" && return 0
        fi
    fi
    if (( ! (directive & 4) )); then
        _files
    fi
}

# Run at once only when loaded by the completion system, not when sourced.
if [[ $funcstack[1] == _@F@ ]]; then
    _@F@ "$@"
fi
)ZSH";

// The -n condition runs before the -a list is read, so __@F@_prepare can leave its answer in a
// global, which the single-quoted -a argument expands at completion time. Status 1 turns this rule
// off and leaves fish to its file completion; status 0 with an empty list offers nothing, as after
// error bit 1 or an empty answer with bit 4. With bit 2 a lone candidate dev is joined by "dev.",
// and fish inserts their common part without a space. Earlier rules are erased first, so loading
// the script again does not stack them.
constexpr std::string_view kFish = R"FISH(# fish completion for @P@
#
# Load it with:  @P@ completion fish | source
#
# The program completes its own words: "@P@ @REQ@ WORDS... CURRENT" prints one
# candidate per line (a tab before its description) and a last line ":N",
# where N is the sum of: 1 error, 2 no space after the word, 4 no file names,
# 8 filter file names by the extensions given, 16 directories only, 32 keep
# the order given.

# Asks the program; sets __@F@_results and succeeds when its answer replaces
# file completion. The program's order is kept: it sorts where order does
# not matter.
function __@F@_prepare
    set -g __@F@_results

    set -l tokens (commandline -opc)
    set -l cur (commandline -ct)
    set -l word (string unescape -- $cur 2>/dev/null)
    or set word $cur
    set -l prog $tokens[1]
    set -e tokens[1]
    set -l out ($prog @REQ@ $tokens "$word" 2>/dev/null)

    set -l directive 0
    if test (count $out) -gt 0; and string match -qr '^:[0-9]+$' -- $out[-1]
        set directive (string sub -s 2 -- $out[-1])
        set -e out[-1]
    end

    if test (math "bitand($directive, 1)") -ne 0
        return 0
    end
    if test (math "bitand($directive, 8)") -ne 0; or test (math "bitand($directive, 16)") -ne 0
        # Filtered file names are left to fish's own file completion.
        return 1
    end

    set -l prefix
    if string match -q -- '-*=*' $cur
        set prefix (string replace -r '=.*' '=' -- $cur)
    end
    for c in $out
        test -n "$c"; and set -a __@F@_results "$prefix$c"
    end

    if test (count $__@F@_results) -eq 1; and test (math "bitand($directive, 2)") -ne 0
        # A second candidate that extends the first keeps fish from adding a
        # space after it.
        set -l only (string split -m 1 \t -- $__@F@_results[1])[1]
        set -a __@F@_results "$only."
    end

    if test (count $__@F@_results) -eq 0; and test (math "bitand($directive, 4)") -eq 0
        return 1
    end
    return 0
end

complete -c @P@ -e
complete -c @P@ -n '__@F@_prepare' -f -k -a '$__@F@_results'
)FISH";

// The loop over the syntax tree stops at the element being typed, because that one is passed
// separately as $Current. @(...) makes the output an array even for one line, so Count and the
// index -1 work. For --onto=m, $Prefix is --onto= and $Match is m, so main passes the filter and
// is inserted as --onto=main. Text with a space or special character is put in single quotes with
// inner ones doubled: it's becomes 'it''s'. A directive of 36 has bit 32 set, so its results skip
// the sort.
constexpr std::string_view kPowerShell = R"PS(# powershell completion for @P@
#
# Load it with:  @P@ completion powershell | Out-String | Invoke-Expression
#
# The program completes its own words: "@P@ @REQ@ WORDS... CURRENT" prints one
# candidate per line (a tab before its description) and a last line ":N",
# where N is the sum of: 1 error, 2 no space after the word, 4 no file names,
# 8 filter file names by the extensions given, 16 directories only, 32 keep
# the order given.

Register-ArgumentCompleter -Native -CommandName '@P@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $Words = @()
    foreach ($Element in $CommandAst.CommandElements) {
        if ($Element.Extent.StartOffset -ge $CursorPosition) { break }
        if ($Element.Extent.EndOffset -ge $CursorPosition -and $WordToComplete -ne '') { break }
        if ($Element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $Words += $Element.Value
        } else {
            $Words += $Element.Extent.Text
        }
    }
    $Program = $Words[0]
    $Rest = @()
    if ($Words.Count -gt 1) { $Rest = $Words[1..($Words.Count - 1)] }
    $Current = $WordToComplete
    if ($Current -eq '' -and $PSVersionTable.PSVersion -lt [version]'7.3') {
        # Older versions drop empty arguments to native programs.
        $Current = '""'
    }

    $Out = @(& $Program @REQ@ @Rest $Current 2>$null)
    $Directive = 0
    if ($Out.Count -gt 0 -and $Out[-1] -match '^:([0-9]+)$') {
        $Directive = [int]$Matches[1]
        if ($Out.Count -gt 1) { $Out = $Out[0..($Out.Count - 2)] } else { $Out = @() }
    }
    if (($Directive -band 1) -ne 0) { return }
    if (($Directive -band 8) -ne 0 -or ($Directive -band 16) -ne 0) {
        # Left to PowerShell's own file completion.
        return
    }

    $Prefix = ''
    $Match = $WordToComplete
    if ($WordToComplete -like '-*=*') {
        $Prefix = $WordToComplete.Substring(0, $WordToComplete.IndexOf('=') + 1)
        $Match = $WordToComplete.Substring($Prefix.Length)
    }
    $Results = @()
    foreach ($Line in $Out) {
        if ($Line -eq '') { continue }
        $Parts = $Line -split "`t", 2
        $Value = $Parts[0]
        $Description = if ($Parts.Count -gt 1 -and $Parts[1] -ne '') { $Parts[1] } else { $Value }
        if (-not $Value.StartsWith($Match)) { continue }
        $Text = $Prefix + $Value
        if ($Text -match '[\s''"`$(){};,&|<>@#]') {
            $Text = "'" + ($Text -replace "'", "''") + "'"
        }
        $Results += [System.Management.Automation.CompletionResult]::new($Text, $Value, 'ParameterValue', $Description)
    }
    if ($Results.Count -eq 0) {
        if (($Directive -band 4) -ne 0) {
            # An empty answer that still keeps file names from being offered.
            return [System.Management.Automation.CompletionResult]::new(' ', ' ', 'ParameterValue', ' ')
        }
        return
    }
    if (($Directive -band 32) -eq 0) {
        $Results = $Results | Sort-Object -Property ListItemText
    }
    $Results
}
)PS";

}  // namespace

// With descriptions false the script sends the other request word and is otherwise the same text;
// its candidates then carry no tab, and the entries are listed bare.
std::string BashCompletionScript(const Command& root, bool descriptions) {
  return Fill(kBash, root, descriptions);
}

// Without descriptions each candidate is added to comps with no colon part, so _describe shows the
// value alone.
std::string ZshCompletionScript(const Command& root, bool descriptions) {
  return Fill(kZsh, root, descriptions);
}

// The fish template has no branch for descriptions: fish itself reads the text after the tab as
// the description, so only the request word decides whether they show.
std::string FishCompletionScript(const Command& root, bool descriptions) {
  return Fill(kFish, root, descriptions);
}

// Without descriptions the script uses the value itself as the tooltip, since CompletionResult
// does not accept an empty one.
std::string PowerShellCompletionScript(const Command& root, bool descriptions) {
  return Fill(kPowerShell, root, descriptions);
}

}  // namespace vn::command
