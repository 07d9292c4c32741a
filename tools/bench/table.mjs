// Each benchmark reports its headline figures as rows of one table, which
// run-all.sh gathers and prints after every benchmark has run.
export function tableRow(figure, result, goal, met) {
  console.log(['@row', figure, result, goal, met ? 'yes' : 'no'].join('\t'));
}
