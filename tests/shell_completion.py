"""What bash, zsh and fish offer when Tab is pressed at the end of a command
line, with velmora's completions from a given folder (or, with folder None,
from where each shell finds installed ones).

Each function takes the command line typed so far and the folder to run it in,
and returns the set of words offered (file names as the shell shows them).
"""
import os
import subprocess
import tempfile

# bash: the completion function, called the way bash calls it. Readline splits
# the line into words at blanks and at '=' (COMP_WORDBREAKS), so
# "velmora --add=li" arrives as velmora, --add, =, li.
BASH = r"""
source /usr/share/bash-completion/bash_completion
if [[ -n $COMPLETIONS ]]; then source "$COMPLETIONS/velmora"; else __load_completion velmora; fi
compopt() { :; }  # only callable while bash itself completes
COMP_LINE=$LINE
COMP_POINT=${#COMP_LINE}
read -ra COMP_WORDS <<<"${LINE//=/ = }"
[[ $LINE == *" " || $LINE == *= ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
"$(complete -p velmora | sed -E 's/.* -F ([^ ]+) .*/\1/')" velmora "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
"""

# zsh: an interactive zsh on a pseudo-terminal (zpty), where Tab runs the
# completion system; a wrapper around compadd prints each match it is given
# after a \001 byte, and the completion's end prints \002 and ends the shell.
ZSH = r"""
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PROMPT=; RPROMPT=; fpath=($COMPLETIONS \$fpath); autoload -U compinit; compinit -u -D"
zpty -w z "bindkey '^I' complete-word"
zpty -w z 'compadd() { local -a found; builtin compadd -O found "$@"; printf "\\001%s\\n" $found; builtin compadd "$@"; }'
zpty -w z 'comppostfuncs=(velmora_done); velmora_done() { printf "\\002\\n"; exit }'
zpty -w z "$LINE"$'\t'
local line
while zpty -r z line; do
  [[ $line == *$'\002'* ]] && break
  [[ $line == *$'\001'* ]] && print -r -- "${${line#*$'\001'}%%$'\r'*}"
done
zpty -d z
"""


def _run(command, line: str, folder: str, completions: str | None, timeout=30) -> set[str]:
    with tempfile.TemporaryDirectory() as home:  # for what a shell keeps of its own, away from the user's
        env = dict(os.environ, LINE=line, COMPLETIONS=completions or "", HOME=home, XDG_CONFIG_HOME=home,
                   XDG_DATA_HOME=home)
        result = subprocess.run(command, cwd=folder, env=env, capture_output=True, text=True, timeout=timeout)
    if result.returncode != 0:
        raise AssertionError(f"{command[0]} failed on {line!r}: {result.stderr}")
    return {word for word in result.stdout.splitlines() if word}


def bash(line: str, folder: str, completions: str | None = None) -> set[str]:
    return _run(["bash", "--norc", "--noprofile", "-c", BASH], line, folder, completions)


def zsh(line: str, folder: str, completions: str | None = None) -> set[str]:
    return _run(["zsh", "-f", "-c", ZSH], line, folder, completions)


def fish(line: str, folder: str, completions: str | None = None) -> set[str]:
    # fish's own configuration is what adds the folders of installed completions
    # to its search path; the user's (under an empty HOME) adds nothing.
    if completions:
        command = ["fish", "--no-config", "-c", f"source {completions}/velmora.fish; complete -C $LINE"]
    else:
        command = ["fish", "-c", "complete -C $LINE"]
    return {word.split("\t")[0] for word in _run(command, line, folder, None)}


SHELLS = {"bash": bash, "zsh": zsh, "fish": fish}
